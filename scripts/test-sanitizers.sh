#!/usr/bin/env bash
# Runs the whole ctest suite on the sanitizer build (scripts/build-sanitizers.sh, built first
# when needed) in ${BUILD_DIR:-build-sanitizers}: the unit tests and every end-to-end test, those
# that wait on the tool's real pauses included (they run here only: the sanitizers watch the
# interrupted, killed and raced runs). Any sanitizer report fails the test that triggered it.
# The waiting tests run side by side beside one computing test per processor. Extra arguments go
# to ctest (e.g. -R json).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${BUILD_DIR:-build-sanitizers}")
BUILD_DIR=$build_dir scripts/build-sanitizers.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1:detect_invalid_pointer_pairs=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=report_objects=1
waiting=$(ctest --test-dir "$build_dir" -N -L waits | grep -c ' Test *#' || true)
ctest --test-dir "$build_dir" --output-on-failure \
  --resource-spec-file "$build_dir/ctest-resources.json" -j $(($(nproc) + waiting)) "$@"
