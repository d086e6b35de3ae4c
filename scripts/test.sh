#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a Release build, and a Debug
# build with the address and undefined-behaviour sanitizers; then runs the fuzz targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
werror=${KOLVANE_WERROR:-OFF}
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
"$root/scripts/build.sh" build Release -DKOLVANE_WERROR="$werror"
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)")
"$root/scripts/build.sh" build-asan Debug -DKOLVANE_SANITIZE=ON -DKOLVANE_WERROR="$werror"
(cd "$root/build-asan" && ctest --output-on-failure -j"$(nproc)")
# The fuzz targets: a clang build with the sanitizers; each target replays its regression inputs,
# then fuzzes for KOLVANE_FUZZ_SECONDS (20 by default), all targets at once.
"$root/scripts/build.sh" build-fuzz RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKOLVANE_FUZZ=ON \
  -DKOLVANE_FUZZ_SECONDS="${KOLVANE_FUZZ_SECONDS:-20}"
(cd "$root/build-fuzz" && ctest --output-on-failure -j"$(nproc)")
