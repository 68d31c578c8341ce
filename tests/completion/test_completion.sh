#!/usr/bin/env bash
# Loads the generated completion scripts into the shells that run them and asks for completions
# as a user pressing Tab would: option names with one or two dashes, file paths after the options
# that name a file, the values of an option that has few (true and false for -hm-rotate-key),
# nothing after the other options that take a value; and every option of `hnctl -h` is offered. zsh is checked where it is installed (PowerShell is not on Debian).
#   tests/completion/test_completion.sh COMPLETIONS_DIR HNCTL_BINARY
set -uo pipefail
dir=$(realpath "$1")
hnctl=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/secrets dir"
touch "$work/secrets dir/hm-pass" "$work/other-file" "$work/other-folder-file"

passed=0
failed=0
# expect WHAT EXPECTED ACTUAL: counts and reports one check.
expect() {
  if [[ $2 == "$3" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s\n  expected: %q\n  got:      %q\n' "$1" "$2" "$3"
  fi
}

# The completions bash offers for LINE with the cursor at its end, sorted, one a line. The line
# is split into words as readline splits it, "=" a word of its own.
bash_completes() {
  bash --norc --noprofile -c '
    source "$1"
    line=$2
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    _hnctl
    printf "%s\n" "${COMPREPLY[@]}"' bash "$dir/hnctl.bash" "$1" | sed '/^$/d' | LC_ALL=C sort
}

expect "bash registers the function for hnctl and hnctl.exe" \
  "complete -F _hnctl hnctl"$'\n'"complete -F _hnctl hnctl.exe" \
  "$(bash --norc --noprofile -c 'source "$1"; complete -p hnctl hnctl.exe' bash "$dir/hnctl.bash")"

while IFS='|' read -r line expected; do
  expect "bash: $line" "$(printf '%b' "$expected")" "$(bash_completes "$line")"
done <<EOF_CASES
hnctl -hm-pass-f|-hm-pass-file
hnctl --qvn-admin-access-k|--qvn-admin-access-key\n--qvn-admin-access-key-file
hnctl -hm-url https://a -ver|-verbose\n-version
hnctl -json -he|-help
hnctl -hm-pass-file $work/secr|$work/secrets dir
hnctl --hm-pass-file $work/other-f|$work/other-file\n$work/other-folder-file
hnctl -qvn-admin-access-key-file=$work/other-fi|$work/other-file
hnctl -hm-url |
hnctl -hm-url -|
hnctl -hm-rotate-key |false\ntrue
hnctl -hm-rotate-key f|false
hnctl --hm-rotate-key=t|true
hnctl -hm-rotate-key=|false\ntrue
hnctl -hm-pass -ch|
hnctl -hm-pass pw -ch|-check
hnctl |
EOF_CASES

# Every option that the usage text lists, and -h and -help, and nothing else.
usage_options=$("$hnctl" -h 2>&1 | sed -n 's/^  \(-[a-z-]*\).*/\1/p')
expect "bash offers exactly the options of the usage text" \
  "$(printf '%s\n' -h -help $usage_options | LC_ALL=C sort)" "$(bash_completes "hnctl -")"

# What an interactive zsh puts on each line of standard input when Tab is pressed at its end,
# with _hnctl on its $fpath, one a line; run in $work.
zsh_completes() {
  (cd "$work" && timeout 60 zsh -f -c '
    zmodload zsh/zpty
    zpty z zsh -f -i
    zpty -w z "PS1=\"%% \"; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D; print RE\"\"ADY"
    zpty -r -m z out "*READY*" || exit 3
    while IFS= read -r line; do
      zpty -w -n z "$line"$'"'"'\t'"'"'
      sleep 0.5
      # Ctrl-A, then the line printed between markers, Ctrl-E, Enter.
      zpty -w -n z $'"'"'\x01print -r -- RESULT\\<\x05\\>\n'"'"'
      zpty -r -m z got "*RESULT<*>"$'"'"'\r'"'"'"*" || exit 4
      got=${got##*RESULT<}
      got=${got%%>*}
      print -r -- "${got%" "}"
    done
    zpty -d z' zsh "$dir")
}

if command -v zsh >/dev/null; then
  expect "zsh parses _hnctl" "" "$(zsh -n "$dir/_hnctl" 2>&1)"
  # The options _arguments is given are those of the usage text.
  zsh_options=$(sed -n "s/^  '\(-[a-z-]*\)[=[].*/\1/p" "$dir/_hnctl")
  expect "the zsh script names the options of the usage text" "$usage_options" "$zsh_options"
  expect "zsh completes options, files after a file option, the values of -hm-rotate-key" \
    "$(printf '%s\n' 'hnctl -hm-pass-file' 'hnctl -qvn-admin-access-key-file other-file' \
      'hnctl -verbose' 'hnctl -hm-url' 'hnctl -hm-rotate-key false')" \
    "$(printf '%s\n' 'hnctl -hm-pass-f' 'hnctl -qvn-admin-access-key-file other-fil' \
      'hnctl -verb' 'hnctl -hm-url ' 'hnctl -hm-rotate-key f' | zsh_completes)"
else
  echo "zsh not installed: its script is not checked"
fi

echo "completion: $passed passed, $failed failed"
((failed == 0))
