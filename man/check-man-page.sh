#!/usr/bin/env bash
# Checks the man page: man renders it without a warning, lexgrog finds its NAME line, its title
# names the project version, and every option in the program's usage text has an entry.
#   check-man-page.sh <hnctl.1> <hnctl binary> <project version>
set -euo pipefail
page=$1 binary=$2 version=$3
if ! command -v man >/dev/null || ! command -v lexgrog >/dev/null; then
  echo "man-db is not installed: skipped"
  exit 77
fi
failed=0

# The way lintian renders man pages.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" \
  2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  echo "man reports:"
  echo "$warnings"
  failed=1
fi
if ! lexgrog "$page" >/dev/null; then
  echo "lexgrog finds no NAME line in $page"
  failed=1
fi
if ! grep -q "^\.TH HNCTL 1 [^ ]* \"hnctl $version\"" "$page"; then
  echo "the title line does not name version $version: $(grep '^\.TH' "$page")"
  failed=1
fi

# An option's entry is a .TP tag line that starts with its name, as in ".BI \-hm\-url " url"".
documented=$(grep -A1 '^\.TP' "$page" | sed -n 's/^\.B[IR]\{0,1\} \\-\([^ "]*\).*/\1/p' |
  sed 's/\\-/-/g')
usage=$("$binary" -h 2>&1 | sed -n 's/^  -\([^ ]*\).*/\1/p')
for option in $usage; do
  if ! grep -qx -- "$option" <<<"$documented"; then
    echo "option -$option has no entry in $page"
    failed=1
  fi
done
exit "$failed"
