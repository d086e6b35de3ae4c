#!/usr/bin/env bash
# Checks an install and the Debian package of a finished build: check_install.sh BUILD_DIR [--run]
#   - cmake --install into a scratch prefix: the binary, the manual page and every file of
#     BUILD_DIR/data in share/kolvane;
#   - cpack -G DEB: the package's fields (Depends, Recommends) and its contents;
#   - the installed and the unpacked binary answer --version, and --init takes the installed
#     kv.cfg and kv2.lgo when the build generated them;
#   - with --run: the installed program starts under tmux in a scratch folder and quits (File >
#     quit) with exit code 0.
# Leaves the package in BUILD_DIR/packages/. Exit code 0 when every check passed.
set -euo pipefail
build=$(cd "$1" && pwd)
run=${2:-}
scratch=$(mktemp -d /tmp/kolvane-install.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The Debian package that holds the copy of a library the built binary loads.
library_package() {
  local path candidate owner
  # "lib => path (address)", or "path (address)" for the dynamic loader itself.
  path=$(ldd "$build/kolvane" | awk -v lib="$1" '$1 == lib { print $3 } $1 ~ "/" lib "$" { print $1 }')
  [[ -n $path ]] || return 0
  # dpkg may record a library under /lib or /usr/lib, whichever the package ships.
  for candidate in "$path" "$(realpath "$path")" "${path#/usr}" "/usr$path"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1) && [[ -n $owner ]] &&
      { echo "$owner"; return 0; }
  done
}

# 1. cmake --install into a scratch prefix.
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
[[ -x $prefix/bin/kolvane ]] && pass "bin/kolvane" || fail "bin/kolvane missing"
page=$prefix/share/man/man1/kolvane.1.gz
if [[ -f $page ]] && zcat "$page" | groff -man -ww -z -Tutf8 2>"$scratch/groff.err" &&
   [[ ! -s $scratch/groff.err ]]; then
  pass "share/man/man1/kolvane.1.gz renders without warnings"
else
  fail "manual page missing or warns: $(cat "$scratch/groff.err" 2>/dev/null)"
fi
shipped=0
while IFS= read -r -d '' f; do
  rel=${f#"$build/data/"}
  shipped=$((shipped + 1))
  cmp -s "$f" "$prefix/share/kolvane/$rel" || fail "share/kolvane/$rel differs from data/$rel"
done < <(find "$build/data" -type f -print0)
pass "share/kolvane holds the $shipped generated data files"
version=$("$prefix/bin/kolvane" --version) && [[ $version == "Kolvane 2.00" ]] &&
  pass "installed kolvane --version" || fail "installed kolvane --version said '$version'"

# --init in an empty folder must copy the installed defaults (once the build generates them).
check_init() {
  local binary=$1 data=$2 where=$scratch/init.$3
  mkdir -p "$where"
  if [[ ! -f $data/kv.cfg ]]; then
    echo "skipped: --init of $3 (the build generated no kv.cfg)"
    return
  fi
  # The installed defaults differ from the ones built into the program (a site's own tempo), so
  # only a copy of the installed files passes.
  printf '\x60\x00' | dd of="$data/kv.cfg" bs=1 seek=0 count=2 conv=notrunc status=none
  if (cd "$where" && "$binary" --init >/dev/null 2>"$where.err") &&
     cmp -s "$where/kv.cfg" "$data/kv.cfg" && cmp -s "$where/kv2.lgo" "$data/kv2.lgo"; then
    pass "--init of $3 copies the installed kv.cfg and kv2.lgo"
  else
    fail "--init of $3: $(cat "$where.err")"
  fi
}
check_init "$prefix/bin/kolvane" "$prefix/share/kolvane" install

# 2. The Debian package.
(cd "$build" && cpack -G DEB -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
deb=$(find "$scratch/cpack" -maxdepth 1 -name 'kolvane_*.deb' | head -1)
if [[ -n $deb ]]; then
  pass "package $(basename "$deb")"
  info=$(dpkg-deb -f "$deb" Package Version Depends Recommends)
  grep -q '^Package: kolvane$' <<<"$info" || fail "Package field: $info"
  # Every shared library the binary needs must come from a package the .deb depends on.
  depends=$(grep '^Depends:' <<<"$info" || true)
  depended=$(sed 's/^Depends: //; s/([^)]*)//g; s/|/,/g' <<<"$depends" | tr ',' '\n' | tr -d ' ')
  for lib in $(readelf -d "$build/kolvane" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    owner=$(library_package "$lib")
    if [[ -z $owner ]]; then
      fail "no Debian package owns $lib"
    elif grep -qxF "${owner%%:*}" <<<"$depended"; then
      pass "Depends names $owner (for $lib)"
    else
      fail "Depends lacks $owner (for $lib): $depends"
    fi
  done
  grep -q '^Recommends: .*timgm6mb-soundfont' <<<"$info" && pass "Recommends the sound font" ||
    fail "Recommends lacks timgm6mb-soundfont: $info"
  # The sound libraries are loaded with their modules, only when a device asks for them.
  for lib in libfluidsynth3 libjack-jackd2-0; do
    grep -q "^Recommends: .*$lib" <<<"$info" && ! grep -q "^Depends: .*$lib" <<<"$info" &&
      pass "Recommends, not Depends, $lib" || fail "$lib not among Recommends only: $info"
  done
  contents=$(dpkg-deb -c "$deb")
  for path in ./usr/bin/kolvane ./usr/share/man/man1/kolvane.1.gz \
              ./usr/share/doc/kolvane/copyright ./usr/share/doc/kolvane/changelog.gz; do
    grep -q " $path\$" <<<"$contents" && pass "package holds $path" || fail "package lacks $path"
  done
  for module in libkolvane-synth.so libkolvane-jack.so libkolvane-link.so; do
    grep -q "/kolvane/$module\$" <<<"$contents" && pass "package holds $module" ||
      fail "package lacks $module"
  done
  while IFS= read -r -d '' f; do
    rel=${f#"$build/data/"}
    grep -q " ./usr/share/kolvane/$rel\$" <<<"$contents" || fail "package lacks share/kolvane/$rel"
  done < <(find "$build/data" -type f -print0)
  root=$scratch/unpacked
  dpkg-deb -x "$deb" "$root"
  doc=$root/usr/share/doc/kolvane
  grep -q '^License: Expat$' "$doc/copyright" 2>/dev/null &&
    grep -q '^ THE SOFTWARE IS PROVIDED "AS IS"' "$doc/copyright" &&
    pass "copyright names the licence with its text" || fail "copyright file incomplete"
  zcat "$doc/changelog.gz" 2>/dev/null | dpkg-parsechangelog -l- -SVersion 2>/dev/null |
    grep -qx "$(dpkg-deb -f "$deb" Version)" && pass "changelog.gz parses, with the package's version" ||
    fail "changelog.gz missing or not of the package's version"
  [[ $("$root/usr/bin/kolvane" --version) == "Kolvane 2.00" ]] && pass "packaged kolvane --version" ||
    fail "packaged kolvane --version"
  # Unpacked away from /usr, the binary must still find its data beside itself.
  check_init "$root/usr/bin/kolvane" "$root/usr/share/kolvane" package
  mkdir -p "$build/packages"
  cp "$deb" "$build/packages/"
else
  fail "no .deb produced"
fi

# 3. A run that starts and quits, in a real terminal.
if [[ $run == --run ]]; then
  work=$scratch/work
  mkdir -p "$work"
  cp -r "$prefix/share/kolvane/." "$work/"
  session=kolvane-check-$$
  tmux new-session -d -s "$session" -x 80 -y 25 \
    "cd '$work' && '$prefix/bin/kolvane' --midi none > '$scratch/out' 2>&1; echo \$? > '$scratch/rc'"
  for key in Enter f q; do
    sleep 0.5
    tmux send-keys -t "$session" "$key" 2>/dev/null || true
  done
  for _ in $(seq 50); do [[ -f $scratch/rc ]] && break; sleep 0.1; done
  tmux kill-session -t "$session" 2>/dev/null || true
  if [[ -f $scratch/rc && $(cat "$scratch/rc") == 0 ]] && grep -q "has terminated" "$scratch/out"; then
    pass "installed kolvane starts and quits with exit code 0"
  else
    fail "installed kolvane did not quit cleanly (rc $(cat "$scratch/rc" 2>/dev/null || echo none))"
  fi
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all install checks passed"
