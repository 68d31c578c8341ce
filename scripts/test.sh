#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the Windows build's tests under Wine and
# Windows runs compared with Linux runs, the sanitizer build of the suite, the bounded fuzz runs,
# the packages, the Ansible collection, then the plain suite, which ends with ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-windows-deps.sh
scripts/build.sh
scripts/build-windows.sh
scripts/test-windows.sh
scripts/test-windows-e2e.sh
BUILD_DIR=build-asan scripts/test-sanitizers.sh
scripts/fuzz.sh
WINDOWS_BUILD_DIR=build-windows scripts/test-package.sh
scripts/test-ansible.sh
ctest --test-dir build --output-on-failure -j2
