#!/usr/bin/env bash
# Installs the Debian packages of package lists that are missing (as root or through sudo):
#   deps.sh              what building and running need (scripts/packages.txt)
#   deps.sh --dev        and what the tests, fuzzing, benchmarks and docs need (packages-dev.txt)
# With clang comes the runtime package of the clang installed (libFuzzer, the sanitizers), named
# after its version, so no compiler version is written down here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/packages.txt")
[[ ${1:-} == --dev ]] && lists+=("$here/packages-dev.txt")

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=""
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
install() {
  local missing=() pkg
  for pkg in "$@"; do installed "$pkg" || missing+=("$pkg"); done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "Installing: ${missing[*]}"
  [[ -n $updated ]] || { $sudo apt-get update -qq; updated=1; }
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

wanted=()
for list in "${lists[@]}"; do
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    wanted+=("$pkg")
  done < "$list"
done
install "${wanted[@]}"

# The clang runtime: libclang-rt-N-dev where Debian splits it out, else the older
# libclang-common-N-dev that carries it.
if [[ " ${wanted[*]} " == *" clang "* ]]; then
  version=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -1)
  [[ -n $version ]] || { echo "deps.sh: cannot tell the version of clang" >&2; exit 1; }
  runtime=libclang-rt-$version-dev
  if ! installed "$runtime" && ! apt-cache show "$runtime" >/dev/null 2>&1; then
    runtime=libclang-common-$version-dev
  fi
  install "$runtime"
fi
