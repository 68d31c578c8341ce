# Sourced by the test scripts that report one line per check and a count at the end:
#   check WHAT COMMAND...   runs COMMAND, prints "ok: WHAT" or "FAILED: WHAT" and counts it in
#                           $passed or $failed.
passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}
