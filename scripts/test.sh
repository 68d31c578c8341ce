#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the Windows build's tests under Wine and
# Windows runs compared with Linux runs, the sanitizer build of the suite, the bounded fuzz runs,
# the packages, the Ansible collection, then the plain suite, which ends with ctest's summary.
# Stops at the first stage that fails and names it; prints the time each stage took at the end,
# then ctest's summary once more, so that the output still closes on it.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=()
all_start=$(date +%s)
# stage NAME COMMAND...: runs one stage, noting how long it took.
stage() {
  local name=$1 start status=0
  shift
  start=$(date +%s)
  echo "test: stage $name (at $((start - all_start)) s)"
  "$@" || status=$?
  stages+=("$(printf '%6d s  %s' $(($(date +%s) - start)) "$name")")
  if ((status != 0)); then
    print_times
    echo "test: the stage '$name' failed (exit status $status)" >&2
    exit "$status"
  fi
}
print_times() {
  echo "test: time per stage"
  printf '  %s\n' "${stages[@]}"
}

stage install-deps scripts/install-deps.sh
stage install-windows-deps scripts/install-windows-deps.sh
stage build scripts/build.sh
stage build-windows scripts/build-windows.sh
stage test-windows scripts/test-windows.sh
stage test-windows-e2e scripts/test-windows-e2e.sh
stage test-sanitizers env BUILD_DIR=build-asan scripts/test-sanitizers.sh
stage fuzz scripts/fuzz.sh
stage test-package env WINDOWS_BUILD_DIR=build-windows scripts/test-package.sh
stage test-ansible scripts/test-ansible.sh
ctest_log=$(mktemp)
trap 'rm -f "$ctest_log"' EXIT
run_ctest() {
  ctest --test-dir build --output-on-failure -j2 | tee "$ctest_log"
}
stage ctest run_ctest
print_times
printf '  %6d s  in all\n' $(($(date +%s) - all_start))
grep -E '^[0-9]+% tests passed|^Total Test time' "$ctest_log"
