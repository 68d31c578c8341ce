#!/usr/bin/env bash
# Configures and builds hnctl, its tests and the libFuzzer targets with clang, AddressSanitizer
# (leaks included) and UndefinedBehaviorSanitizer into ${BUILD_DIR:-build-sanitizers}: the one
# build that scripts/test-sanitizers.sh and scripts/fuzz.sh run. Builds the given targets, or all.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-sanitizers}
# -O1, as the sanitizers' documentation advises, keeps the suite and the fuzzers quick; line
# tables are all the sanitizers' stack traces read; assertions stay on.
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DHNCTL_SANITIZE=ON -DHNCTL_FUZZ=ON >/dev/null
targets=()
if (($#)); then targets=(--target "$@"); fi
cmake --build "$build_dir" "${targets[@]}"
