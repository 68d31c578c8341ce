#!/usr/bin/env bash
# Cross-builds hnctl.exe for Windows x64 with mingw-w64 into ${BUILD_DIR:-build-windows}, and the
# unit tests unless HNCTL_TESTS=OFF. GoogleTest is built once from Debian's sources in
# /usr/src/googletest into the build folder. Extra arguments go to the project's cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${BUILD_DIR:-build-windows}")
tests=${HNCTL_TESTS:-ON}
toolchain=$PWD/cmake/toolchain-mingw64.cmake
deps=$build_dir/deps
# Through ccache where it is installed, with the cache in the build folder as cmake/ccache.cmake
# sets it for the project.
launcher=()
if ccache=$(command -v ccache); then
  launcher=(
    -DCMAKE_CXX_COMPILER_LAUNCHER="/bin/sh;$PWD/cmake/ccache-launcher.sh;$build_dir/ccache;$ccache")
fi

if [[ $tests == ON && ! -f $deps/lib/cmake/GTest/GTestConfig.cmake ]]; then
  cmake -S /usr/src/googletest -B "$build_dir/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON "${launcher[@]}" >/dev/null
  cmake --build "$build_dir/googletest" -j2
  cmake --install "$build_dir/googletest" >/dev/null
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-MinSizeRel}" -DHNCTL_TESTS="$tests" \
  -DGTest_DIR="$deps/lib/cmake/GTest" "$@" >/dev/null
cmake --build "$build_dir" -j2
echo "built $build_dir/src/hnctl.exe ($(stat -c %s "$build_dir/src/hnctl.exe") bytes)"
