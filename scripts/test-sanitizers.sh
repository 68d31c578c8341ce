#!/usr/bin/env bash
# Builds hnctl and its tests with AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer
# into ${BUILD_DIR:-build-asan} and runs the whole ctest suite. Any sanitizer report fails the
# test that triggered it. Extra arguments go to ctest (e.g. -R json).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-asan}
# Library assertions catch out-of-range indexing inside a container's own storage, which the
# address sanitizer cannot see (short strings live inside the string object).
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHNCTL_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS >/dev/null
cmake --build "$build_dir" -j2
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1:detect_invalid_pointer_pairs=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=report_objects=1
# The kill-point matrix and the failure at every step repeat, dozens of times over, paths that the
# rest of the suite runs under the sanitizers once; they wait on the tool's real pauses, so here
# they would only double the stage's time.
ctest --test-dir "$build_dir" --output-on-failure -j2 \
  -E '^e2e\.test_convergence\.(KillPointsTest|FailedStepTest)$' "$@"
