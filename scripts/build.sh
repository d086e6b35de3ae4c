#!/usr/bin/env bash
# Builds one configuration: build.sh DIR TYPE [cmake options...]
# KOLVANE_JOBS sets how many compilers run at once (default: one per processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1 type=$2
shift 2
cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$root/$dir" -j"${KOLVANE_JOBS:-$(nproc)}"
