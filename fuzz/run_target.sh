#!/usr/bin/env bash
# Runs one fuzz target: first every input that once made it fail, then fuzzing for a time on a
# copy of its seed corpus (so the seeds in the repository stay as they are).
# Usage: run_target.sh BINARY FUZZ_FOLDER NAME SECONDS WORK_FOLDER [libFuzzer options...]
set -euo pipefail
binary=$1 source=$2 name=$3 seconds=$4 work=$5
shift 5
regressions="$source/regressions/$name"
if compgen -G "$regressions/*" >/dev/null; then
  "$binary" -runs=1 "$regressions"/*
fi
corpus="$work/$name"
mkdir -p "$corpus" "$work/crashes"
cp -n "$source/corpus/$name"/* "$corpus"/ 2>/dev/null || true
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/crashes/$name-" -print_final_stats=1 "$@" "$corpus"
