#!/usr/bin/env bash
# Checks the Windows installer as an administrator meets it, under 64-bit Wine in a Wine prefix of
# its own: `msiexec /i` installs it quietly into Program Files\hnctl with the licence, the README
# and the completion scripts, registers it for removal and puts the folder on the system PATH, so
# that a new process finds `hnctl -version`; `msiexec /x` removes it again, files and PATH entry.
# Ends with "N passed, N failed".
#   scripts/test-msi.sh MSI VERSION
set -euo pipefail
cd "$(dirname "$0")/.."
msi=$(realpath "$1")
version=$2
work=$(mktemp -d)
wineserver=true
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
source scripts/wine-prefix.sh "$work"
folder="$WINEPREFIX/drive_c/Program Files/hnctl"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
windows_msi="Z:${msi//\//\\}"

source scripts/checks.sh
system_path() {
  "$wine" reg query "$environment" /v PATH 2>/dev/null | tr -d '\r' | sed -n 's/.*PATH *REG_[A-Z_]* *//p'
}
on_path() {
  local entry entries
  IFS=';' read -ra entries <<<"$(system_path)"
  for entry in "${entries[@]}"; do
    [[ ${entry%\\} == 'C:\Program Files\hnctl' ]] && return 0
  done
  return 1
}

check "msiexec /i installs it quietly" "$wine" msiexec /i "$windows_msi" /qn
check "Program Files\\hnctl holds hnctl.exe, the licence, the README and the completion scripts" \
  test -f "$folder/hnctl.exe" -a -f "$folder/LICENSE.txt" -a -f "$folder/README.md" \
  -a -f "$folder/hnctl-completion.ps1" -a -f "$folder/hnctl-completion.bash"
registered() {
  "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | grep -q "DisplayName.*hnctl"
}
check "it is registered for removal (Apps and Features)" registered
check "the system PATH holds its folder: $(system_path)" on_path
version_from_path() {
  local out
  out=$("$wine" cmd /c hnctl -version 2>&1 | tr -d '\r') || return 1
  echo "$out"
  [[ $out == "hnctl $version ("* ]]
}
check "a new process finds hnctl on the PATH and prints hnctl $version (...)" version_from_path

check "msiexec /x removes it quietly" "$wine" msiexec /x "$windows_msi" /qn
check "its files are gone" test ! -e "$folder/hnctl.exe" -a ! -e "$folder/LICENSE.txt"
check "the system PATH no longer holds its folder: $(system_path)" eval '! on_path'
not_registered() { ! registered; }
check "it is no longer registered" not_registered

echo "msi: $passed passed, $failed failed"
((failed == 0))
