#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a Release build, and a Debug
# build with the address and undefined-behaviour sanitizers; then runs the fuzz targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --dev
werror=${KOLVANE_WERROR:-OFF}
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# Tests that keep real time, run a JACK server or a terminal of their own run one at a time, after
# the others have run in parallel, so that no load of the machine's own makes them miss a beat;
# one that misses its timing is given a second and a third run before it counts as failed.
serial='^(JackServer|JackMidiDevice|JackTransport|SynthMidiDevice|DefaultDevice|CursesTerminal|RawDevice[A-Za-z]*)[.]|^tmux_|^desktop_sound$|^install_and_package$|^fresh_clone_run$|^alsa_vm$'
run_tests() {
  (cd "$1" && ctest --output-on-failure -j"$(nproc)" -E "$serial" && ctest --output-on-failure --repeat until-pass:3 -R "$serial")
}
"$root/scripts/build.sh" build Release -DKOLVANE_WERROR="$werror" -DBUILD_TESTING=ON -DKOLVANE_TOOLS=ON
run_tests "$root/build"
"$root/scripts/build.sh" build-asan Debug -DKOLVANE_SANITIZE=ON -DKOLVANE_WERROR="$werror" \
  -DBUILD_TESTING=ON -DKOLVANE_TOOLS=ON
run_tests "$root/build-asan"
# The fuzz targets: a clang build with the sanitizers; each target replays its regression inputs,
# then fuzzes for KOLVANE_FUZZ_SECONDS (20 by default), all targets at once.
"$root/scripts/build.sh" build-fuzz RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKOLVANE_FUZZ=ON \
  -DKOLVANE_FUZZ_SECONDS="${KOLVANE_FUZZ_SECONDS:-20}"
(cd "$root/build-fuzz" && ctest --output-on-failure -j"$(nproc)")
