#!/usr/bin/env bash
# The first run from a fresh clone: scripts/run.sh --version installs only what building and
# running need and builds only the program and its data; deps.sh --dev names the clang runtime
# after the clang installed. The package tools are stand-ins that record what was asked for.
#   fresh_clone_test.sh SOURCE_DIR
set -euo pipefail
source=$1
git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git tree"; exit 77; }
scratch=$(mktemp -d /tmp/kolvane-clone.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The clone: every file git knows or would add, as they are now.
clone=$scratch/clone
mkdir -p "$clone"
(cd "$source" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$clone")

# Package tools that find nothing installed and record what would be installed.
tools=$scratch/bin
mkdir -p "$tools"
cat > "$tools/dpkg-query" <<'TOOL'
#!/bin/sh
exit 1
TOOL
cat > "$tools/apt-get" <<TOOL
#!/bin/sh
[ "\$1" = install ] && echo "\$@" >> "$scratch/installed"
exit 0
TOOL
cat > "$tools/apt-cache" <<TOOL
#!/bin/sh
[ -f "$scratch/no-rt" ] && case "\$2" in libclang-rt-*) exit 100;; esac
exit 0
TOOL
cat > "$tools/sudo" <<'TOOL'
#!/bin/sh
exec "$@"
TOOL
cat > "$tools/clang" <<'TOOL'
#!/bin/sh
echo "Debian clang version 23.1.4 (7)"
TOOL
chmod +x "$tools"/*

out=$(cd "$clone" && PATH="$tools:$PATH" KOLVANE_WORKDIR="$scratch/work" KOLVANE_MIDI=none \
      ./scripts/run.sh --version 2>&1) || fail "run.sh --version failed: $out"
[[ $out == *"Kolvane 2.00"* ]] && pass "run.sh --version answers" || fail "run.sh said: $out"

installed=$(cat "$scratch/installed" 2>/dev/null || true)
[[ $installed == *libfluidsynth-dev* && $installed == *libncurses-dev* ]] &&
  pass "run.sh installs what building needs" || fail "run.sh installed: $installed"
while read -r pkg; do
  [[ -z $pkg || $pkg == \#* ]] && continue
  [[ " $installed " == *" $pkg "* ]] && fail "run.sh installs $pkg, which only the tests need"
done < "$clone/scripts/packages-dev.txt"

build=$clone/build
[[ -x $build/kolvane && -f $build/data/kv.cfg && -f $build/data/rock.kvp ]] &&
  pass "the program and its data are built" || fail "no program or data in $build"
# kolvane_data makes the data; anything else is a test, benchmark, fuzz or picture program.
extra=$(find "$build" -type f -executable \( -name 'kolvane_*' -o -path '*/bench/*' -o \
        -name '*_fuzz' \) ! -name kolvane_data | sed "s|$build/||")
[[ -z $extra ]] && pass "no test, benchmark, fuzz or picture program built" ||
  fail "built besides the program: $extra"
[[ -f $scratch/work/kv.cfg && -f $scratch/work/rock.kvp ]] && pass "the working folder is seeded" ||
  fail "the working folder lacks kv.cfg or the songs"
# The synthesizer's module is built for the default device; JACK's and Link's wait until a run
# asks for them.
[[ -f $build/modules/libkolvane-synth.so && ! -e $build/modules/libkolvane-jack.so &&
   ! -e $build/modules/libkolvane-link.so ]] &&
  pass "only the synthesizer's module is built" || fail "modules built: $(ls "$build/modules")"
out=$(cd "$clone" && PATH="$tools:$PATH" KOLVANE_WORKDIR="$scratch/work" KOLVANE_MIDI=none \
      ./scripts/run.sh --link --version 2>&1) || fail "run.sh --link --version failed: $out"
[[ -f $build/modules/libkolvane-link.so && ! -e $build/modules/libkolvane-jack.so ]] &&
  pass "a run with --link builds the Link module first" ||
  fail "after --link, modules built: $(ls "$build/modules")"

# deps.sh --dev: the clang runtime of the clang installed, of either package name.
: > "$scratch/installed"
PATH="$tools:$PATH" "$clone/scripts/deps.sh" --dev >/dev/null
grep -q -- " libclang-rt-23-dev" "$scratch/installed" && grep -q " libgtest-dev" "$scratch/installed" &&
  pass "deps.sh --dev adds libclang-rt-23-dev for clang 23" ||
  fail "deps.sh --dev installed: $(cat "$scratch/installed")"
: > "$scratch/installed"
touch "$scratch/no-rt"
PATH="$tools:$PATH" "$clone/scripts/deps.sh" --dev >/dev/null
grep -q -- " libclang-common-23-dev" "$scratch/installed" &&
  pass "without a separate runtime package, libclang-common-23-dev" ||
  fail "deps.sh --dev installed: $(cat "$scratch/installed")"

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "all fresh clone checks passed"
