#!/usr/bin/env bash
# Installs the Debian packages that cross-building hnctl for Windows x64 and running its tests
# under Wine need, and wixl and msibuild (msitools) for the Windows installer. Run as root.
# GoogleTest is built from the sources of Debian's googletest.
set -euo pipefail
packages=(
  g++-mingw-w64-x86-64-posix wine64 wine
  cmake ninja-build nlohmann-json3-dev googletest
  wixl msitools
)
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
