#!/usr/bin/env bash
# Builds one configuration: build.sh DIR TYPE [cmake options...]
# KOLVANE_JOBS sets how many compilers run at once (default: one per processor); KOLVANE_TARGETS
# names the targets to build (default: all).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1 type=$2
shift 2
cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
targets=()
for target in ${KOLVANE_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$root/$dir" -j"${KOLVANE_JOBS:-$(nproc)}" "${targets[@]}"
