#!/usr/bin/env bash
# Regenerates the pictures of the documentation, docs/pictures/*.png, from the program itself:
# builds a Release, runs the scripted session docs/pictures/session.txt on the bundled data and
# renders each screen it dumps with the code page 437 console font in the VGA colours.
#
#   scripts/pictures.sh              replace docs/pictures/*.png when the session ran through
#   scripts/pictures.sh --keep-going replace them with whatever was taken even when it did not
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
keep_going=${1:-}
"$root/scripts/deps.sh" --dev
"$root/scripts/build.sh" build Release -DKOLVANE_TOOLS=ON
dumps=$(mktemp -d /tmp/kolvane-pictures.XXXXXX)
trap 'rm -rf "$dumps"' EXIT

status=0
"$root/build/kolvane_screenshots" --data "$root/build/data" \
  --session "$root/docs/pictures/session.txt" --out "$dumps" >/dev/null || status=$?
if [[ $status -ne 0 && $keep_going != --keep-going ]]; then
  echo "pictures.sh: the scripted session failed (exit code $status); docs/pictures left as they were" >&2
  exit 1
fi
shopt -s nullglob
shots=("$dumps"/*.screen)
if [[ ${#shots[@]} -eq 0 ]]; then
  echo "pictures.sh: the session took no pictures" >&2
  exit 1
fi
previous=""
for shot in "${shots[@]}"; do
  name=$(basename "${shot%.screen}")
  "$root/build/kolvane_screen_png" "$shot" "$root/docs/pictures/$name.png"
  echo "docs/pictures/$name.png"
done
# Two pictures of one screen mean that a key of the session did not do what it was meant to.
for a in "${shots[@]}"; do
  for b in "${shots[@]}"; do
    [[ $a < $b ]] && cmp -s "$a" "$b" &&
      echo "pictures.sh: warning: $(basename "$a") and $(basename "$b") show the same screen" >&2
  done
done
exit "$status"
