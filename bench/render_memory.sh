#!/usr/bin/env bash
# The peak memory (maximum resident set size, from /usr/bin/time -v) of kolvane render of one
# pattern of a demo song looped 100 and 1,000 times, plain and with --normalize: it should not
# grow with the length.
#
#   bench/render_memory.sh BUILD_FOLDER [SONG.kvp] [PATTERN]    (the song: the built demo rock.kvp)
set -euo pipefail
build=$(cd "$1" && pwd)
song=$(realpath "${2:-$build/data/rock.kvp}")
pattern=${3:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export KOLVANE_MODULES="$build/modules"
printf '| loops | options | peak RSS (MB) | seconds | WAV (MB) |\n|---|---|---|---|---|\n'
for loops in 100 1000; do
  for options in "" "--normalize"; do
    # shellcheck disable=SC2086
    /usr/bin/time -v -o time.txt "$build/kolvane" render "$song" out.wav --pattern "$pattern" \
      --loops "$loops" $options --force 2>/dev/null
    rss=$(awk -F: '/Maximum resident set size/ {print $2}' time.txt)
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' time.txt)
    size=$(stat -c %s out.wav)
    printf '| %s | %s | %d | %s | %d |\n' "$loops" "${options:-plain}" $((rss / 1024)) \
      "$seconds" $((size / 1048576))
  done
done
