#!/usr/bin/env bash
# Builds a Release with the benchmark programs and measures the network tempo session (--link)
# against LinkHut and a session peer, inside a network namespace of its own (it needs root for
# that); prints a Markdown table and writes its section of bench/RESULTS.md.
#
#   bench/link.sh              60 s of steps, 6 tempo changes each way
#   bench/link.sh --seconds 20 --repeats 3
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" build-bench Release -DBUILD_TESTING=OFF
exec /usr/bin/python3 "$root/bench/link_bench.py" "$root/build-bench" --seconds 60 \
  --command "bench/link.sh $*" --write "$root/bench/RESULTS.md" "$@"
