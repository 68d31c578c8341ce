#!/usr/bin/env bash
# Installs what is needed, builds once per toolchain and runs every test: the release build
# (scripts/build.sh) for the unit and end-to-end suite, the Windows runs compared with it and the
# packages; the mingw-w64 build (scripts/build-windows.sh) for the Windows tests under Wine and
# the Windows packages; the clang build with the sanitizers (scripts/build-sanitizers.sh) for the
# sanitized suite, which alone runs the end-to-end tests that wait on the tool's real pauses, and
# the bounded fuzz runs; then the Ansible collection. Each build compiles through ccache, its
# cache inside the build folder. Stops at the first stage that fails and names it; prints the time
# each stage took at the end, then ctest's summaries, so that the output still closes on one.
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

ctest_logs=$(mktemp -d)
trap 'rm -rf "$ctest_logs"' EXIT
# run_ctest NAME COMMAND...: runs a ctest suite, keeping its output for the summary at the end.
run_ctest() {
  local name=$1
  shift
  "$@" | tee "$ctest_logs/$name"
}

stage install-deps scripts/install-deps.sh
stage install-windows-deps scripts/install-windows-deps.sh
stage build scripts/build.sh
# The release build's suite, less the tests that wait (test-sanitizers runs those).
stage ctest run_ctest release ctest --test-dir build --output-on-failure -j "$(nproc)" -LE waits
stage build-windows scripts/build-windows.sh
stage test-windows scripts/test-windows.sh
stage test-windows-e2e scripts/test-windows-e2e.sh
stage build-sanitizers scripts/build-sanitizers.sh
stage test-sanitizers run_ctest sanitizers scripts/test-sanitizers.sh
stage fuzz scripts/fuzz.sh
stage test-package env LINUX_BUILD_DIR=build WINDOWS_BUILD_DIR=build-windows scripts/test-package.sh
stage test-ansible scripts/test-ansible.sh
print_times
printf '  %6d s  in all\n' $(($(date +%s) - all_start))
for suite in sanitizers release; do
  echo "test: ctest on the $suite build"
  grep -E '^[0-9]+% tests passed|^Total Test time' "$ctest_logs/$suite"
done
