#!/usr/bin/env bash
# Builds the packages (scripts/package.sh) and checks them as an administrator meets them: lintian
# finds no error in the .deb; dpkg installs it, hnctl is on the PATH and prints its version, man
# finds its page, bash completes its options and zsh has its completion, and the documents are
# those for users; the .zip holds hnctl.exe, the licence, the README and the completion scripts;
# the .msi installs and uninstalls under Wine (scripts/test-msi.sh). The package is removed
# again, so the machine is left as it was. Run as root on Debian 12, where hnctl is not
# installed. Extra environment goes to package.sh (e.g. WINDOWS_BUILD_DIR=build-windows).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(dpkg-query -W -f='${Status}' hnctl 2>/dev/null) == *" installed" ]]; then
  echo "test-package: hnctl is installed on this machine already; leaving it alone" >&2
  exit 1
fi

work=$(mktemp -d)
installed=""
cleanup() {
  if [[ -n $installed ]]; then dpkg -r hnctl >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

scripts/package.sh | tee "$work/package.out"
built() { sed -n "s/^package: \(.*\.$1\) ([0-9]* bytes)$/\1/p" "$work/package.out" | tail -n1; }
deb=$(built deb)
zip=$(built zip)
msi=$(built msi)
version=$(dpkg-deb -f "$deb" Version)
echo "test-package: Depends: $(dpkg-deb -f "$deb" Depends)"

source scripts/checks.sh

# package.sh's last lines give each package's true size, and the README quotes them: a quote that
# is more than a tenth off the package just built is out of date (or was written by hand).
sizes_are_true() {
  local path size
  while read -r path size; do
    [[ $(stat -c %s "$path") == "$size" ]] || { echo "$path is not $size bytes"; return 1; }
  done < <(sed -n 's/^package: \(.*\) (\([0-9]*\) bytes)$/\1 \2/p' "$work/package.out")
}
check "package.sh prints each package's size in bytes" sizes_are_true
readme_quotes_the_sizes() {
  local package built quoted
  for package in "$deb" "$zip" "$msi"; do
    built=$(stat -c %s "$package")
    quoted=$(sed -n "s/^    package: .*\.${package##*.} (\([0-9]*\) bytes)$/\1/p" README.md)
    echo "${package##*.}: built $built bytes, the README quotes ${quoted:-nothing}"
    [[ -n $quoted ]] && ((quoted * 10 >= built * 9 && quoted * 10 <= built * 11)) || return 1
  done
}
check "the README quotes package.sh's lines, within a tenth of the sizes just built" \
  readme_quotes_the_sizes

lintian_clean() {
  lintian --fail-on error --display-info "$deb" >"$work/lintian.out" 2>&1
  local status=$?
  grep -v '^running with root privileges' "$work/lintian.out" || echo "lintian: no tags"
  return "$status"
}
check "lintian reports no error" lintian_clean
check "the changelog's last entry is version $version" \
  test "$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)" = "$version"

installed=yes
check "dpkg installs the .deb" dpkg -i "$deb"
check "hnctl is /usr/bin/hnctl on the PATH" test "$(command -v hnctl)" = /usr/bin/hnctl

version_prints() {
  local out
  out=$(hnctl -version) || return 1
  echo "$out"
  [[ $out == "hnctl $version ("* ]]
}
check "hnctl -version exits 0 and prints hnctl $version (...)" version_prints
depends_on_loaded_libraries() {
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends == *"libssl3 ("* ]]
}
check "Depends names libssl3, which hnctl links against" \
  depends_on_loaded_libraries
check "the .deb recommends bash-completion, which loads the bash completion" \
  test "$(dpkg-deb -f "$deb" Recommends)" = bash-completion
# A refused connection shows that the program starts and reaches the network.
reaches_the_network() {
  local out
  out=$(hnctl -hm-user-name u -hm-pass pass -hm-url https://localhost:1 \
    -qvn-admin-access-id id -qvn-admin-access-key key 2>/dev/null) || true
  echo "$out"
  [[ $out == 'fail to authenticate hm error: Post "https://localhost:1/api/v1/auth/tokens/": '* ]]
}
check "the installed hnctl makes an exchange" reaches_the_network
check "man -w hnctl finds the installed page" \
  test "$(man -w hnctl)" = /usr/share/man/man1/hnctl.1.gz
bash_completes_installed() {
  local offered
  offered=$(bash --norc --noprofile -c '
    source /usr/share/bash-completion/completions/hnctl
    COMP_WORDS=(hnctl -hm-pass-f) COMP_CWORD=1
    _hnctl
    echo "${COMPREPLY[*]}"')
  [[ $offered == -hm-pass-file ]]
}
check "bash completes hnctl's options from /usr/share/bash-completion/completions/hnctl" \
  bash_completes_installed
check "zsh finds _hnctl in its vendor completions" \
  grep -q '^#compdef hnctl' /usr/share/zsh/vendor-completions/_hnctl
check "the README in /usr/share/doc/hnctl is the one for users" \
  cmp -s /usr/share/doc/hnctl/README.md packaging/user/README.md

check "the events' schema is in /usr/share/doc/hnctl" \
  cmp -s /usr/share/doc/hnctl/events.schema.json docs/events.schema.json

check "dpkg removes the package" dpkg -r hnctl
installed=""
check "nothing of it is left" \
  test ! -e /usr/bin/hnctl -a ! -e /usr/share/man/man1/hnctl.1.gz -a ! -e /usr/share/doc/hnctl \
  -a ! -e /usr/share/bash-completion/completions/hnctl \
  -a ! -e /usr/share/zsh/vendor-completions/_hnctl

zip_holds_the_program() {
  local top
  top=$(basename "$zip" .zip)
  python3 -m zipfile -e "$zip" "$work/zip" &&
    [[ -f $work/zip/$top/LICENSE.txt && -f $work/zip/$top/hnctl-completion.ps1 &&
      -f $work/zip/$top/hnctl-completion.bash ]] &&
    cmp -s "$work/zip/$top/README.md" packaging/user/README.md &&
    file "$work/zip/$top/hnctl.exe" | grep -q 'PE32+ executable (console) x86-64.*MS Windows'
}
check "the .zip holds hnctl.exe, LICENSE.txt, the README for users and the completion scripts" \
  zip_holds_the_program
check "the .msi installs, finds hnctl on the PATH and uninstalls under Wine" \
  scripts/test-msi.sh "$msi" "$version"

echo "package: $passed passed, $failed failed"
((failed == 0))
