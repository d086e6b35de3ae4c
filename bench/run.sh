#!/usr/bin/env bash
# Builds a Release with the benchmark programs and runs Kolvane's benchmarks on it: prints a
# Markdown table and writes bench/RESULTS.md.
#
#   bench/run.sh            every figure, 60-second timing runs (about 15 minutes)
#   bench/run.sh --quick    short runs (about 6 minutes); the drift run is 30 s
#   bench/run.sh --long     as the default, with the 10-minute drift run
#   bench/run.sh ... --only onsets,export   some figures only; RESULTS.md is not written
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --dev
"$root/scripts/build.sh" build-bench Release -DBUILD_TESTING=OFF
write=(--write "$root/bench/RESULTS.md")
for arg in "$@"; do [[ $arg == --only* ]] && write=(); done
exec /usr/bin/python3 "$root/bench/kvbench.py" "$root/build-bench" --command "bench/run.sh $*" \
  "${write[@]}" "$@"
