#!/usr/bin/env bash
# Builds the packages into ${OUT_DIR:-out/packages} and prints their paths:
#   hnctl_<version>_<arch>.deb  for Debian 12, from a build with Debian's hardening flags in
#                               ${LINUX_BUILD_DIR:-build-package};
#   hnctl-<version>-win64.zip   hnctl.exe with the licence and the README, from a Windows
#                               cross-build in ${WINDOWS_BUILD_DIR:-build-package-windows}; a
#                               folder that is already configured (build-windows) is built as it is.
# Needs what scripts/install-deps.sh and scripts/install-windows-deps.sh install.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${OUT_DIR:-out/packages}")
linux_build=$(realpath -m "${LINUX_BUILD_DIR:-build-package}")
windows_build=$(realpath -m "${WINDOWS_BUILD_DIR:-build-package-windows}")

# Runs cpack in build folder $1 and moves the one package it makes into $out.
pack() {
  local build=$1
  rm -rf "$build/cpack"
  (cd "$build" && cpack -B "$build/cpack" >/dev/null)
  shopt -s nullglob
  local made=("$build"/cpack/*.deb "$build"/cpack/*.zip)
  shopt -u nullglob
  if ((${#made[@]} != 1)); then
    echo "package: cpack in $build made ${#made[@]} packages" >&2
    exit 1
  fi
  mv -f "${made[0]}" "$out/"
  packages+=("$out/$(basename "${made[0]}")")
}

mkdir -p "$out"
packages=()

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=None -DHNCTL_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$linux_build" -j2
pack "$linux_build"

if [[ -n ${WINDOWS_BUILD_DIR:-} && -f $windows_build/CMakeCache.txt ]]; then
  cmake --build "$windows_build" -j2
else
  BUILD_DIR=$windows_build HNCTL_TESTS=OFF scripts/build-windows.sh
fi
pack "$windows_build"

printf '%s\n' "${packages[@]}"
