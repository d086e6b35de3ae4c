#!/usr/bin/env bash
# Builds one configuration: build.sh DIR TYPE [cmake options...]
# KOLVANE_JOBS sets how many compilers run at once (default: one per processor); KOLVANE_TARGETS
# names the targets to build (default: all).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1 type=$2
shift 2
# Ninja where it is installed: it runs the compilers of all libraries at once where make waits
# for each library's own dependencies. A folder keeps the generator it was made with.
generator=()
[[ ! -f $root/$dir/CMakeCache.txt ]] && command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$root/$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
targets=()
for target in ${KOLVANE_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$root/$dir" -j"${KOLVANE_JOBS:-$(nproc)}" "${targets[@]}"
