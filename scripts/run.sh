#!/usr/bin/env bash
# Builds a Release and starts Kolvane in its working folder (default ~/kolvane, or
# $KOLVANE_WORKDIR), seeded on the first run with the bundled songs and the default kv.cfg and
# kv2.lgo, so that saving never changes the repository. Arguments go to kolvane.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" build Release
work=${KOLVANE_WORKDIR:-$HOME/kolvane}
mkdir -p "$work"
for f in "$root"/build/data/*; do
  [[ -f "$f" ]] || continue
  [[ -e "$work/$(basename "$f")" ]] || cp "$f" "$work/"
done
cd "$work"
exec "$root/build/kolvane" "$@"
