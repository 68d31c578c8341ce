#!/usr/bin/env bash
# Configures and builds hnctl and, unless HNCTL_TESTS=OFF, its tests into ${BUILD_DIR:-build}: the
# release build, made with Debian's flags for its own packages (hardening, -O2), which the unit
# and end-to-end suites test and the .deb ships (scripts/package.sh). Extra arguments go to the
# project's cmake; BUILD_TARGETS (names separated by spaces) builds only those targets.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
# Without -g: the packages are stripped, and debug information is much of the compile time.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" -DHNCTL_TESTS="${HNCTL_TESTS:-ON}" \
  "$@" >/dev/null
build=(cmake --build "$build_dir")
if [[ -n ${BUILD_TARGETS:-} ]]; then
  read -ra targets <<<"$BUILD_TARGETS"
  build+=(--target "${targets[@]}")
fi
"${build[@]}"
