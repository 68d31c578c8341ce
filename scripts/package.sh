#!/usr/bin/env bash
# Builds the packages into ${OUT_DIR:-out/packages} and lists each with its path and size:
#   --deb  hnctl_<version>_<arch>.deb for Debian 12, from the release build (scripts/build.sh,
#          Debian's hardening flags) in ${LINUX_BUILD_DIR:-build-package} (a folder that is
#          already configured, such as build, is built as it is); needs only what
#          scripts/install-deps.sh installs.
#   --zip  hnctl-<version>-win64.zip: hnctl.exe, the licence, the README for users and the
#          completion scripts for PowerShell and bash, from a Windows cross-build in
#          ${WINDOWS_BUILD_DIR:-build-package-windows} (a folder that is already configured, such
#          as build-windows, is built as it is); needs scripts/install-windows-deps.sh.
#   --msi  hnctl-<version>-x64.msi: the same files as an installer for Program Files and the
#          system PATH (packaging/windows/hnctl.wxs), made with wixl.
# With no argument, every package that the installed tools can build; the others are named as
# skipped. The Windows packages take the completion scripts of the Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${OUT_DIR:-out/packages}")
linux_build=$(realpath -m "${LINUX_BUILD_DIR:-build-package}")
windows_build=$(realpath -m "${WINDOWS_BUILD_DIR:-build-package-windows}")
version=$(sed -n 's/^project(hnctl VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

deb=no zip=no msi=no
if (($# == 0)); then
  deb=yes
  if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    zip=yes
    if command -v wixl >/dev/null; then msi=yes; else echo "package: no wixl: the .msi is skipped" >&2; fi
  else
    echo "package: no mingw-w64 toolchain: the .zip and the .msi are skipped" >&2
  fi
fi
for argument in "$@"; do
  case $argument in
    --deb) deb=yes ;;
    --zip) zip=yes ;;
    --msi) msi=yes ;;
    *)
      echo "usage: scripts/package.sh [--deb] [--zip] [--msi]" >&2
      exit 2
      ;;
  esac
done

mkdir -p "$out"
built=()

# The Linux build (scripts/build.sh) of the given targets, or of the whole program for the .deb.
# A folder named by LINUX_BUILD_DIR that is already configured, such as build, is built as it is.
build_linux() {
  if [[ -n ${LINUX_BUILD_DIR:-} && -f $linux_build/CMakeCache.txt ]]; then
    if (($#)); then set -- --target "$@"; fi
    cmake --build "$linux_build" "$@"
  else
    BUILD_DIR=$linux_build HNCTL_TESTS=OFF BUILD_TARGETS="$*" scripts/build.sh
  fi
}

# The Windows build, with the completion scripts of the Linux build.
build_windows() {
  local completions=(-DHNCTL_COMPLETIONS_DIR="$linux_build/completions")
  if [[ -n ${WINDOWS_BUILD_DIR:-} && -f $windows_build/CMakeCache.txt ]]; then
    cmake -S . -B "$windows_build" "${completions[@]}" >/dev/null
    cmake --build "$windows_build" -j2
  else
    BUILD_DIR=$windows_build HNCTL_TESTS=OFF scripts/build-windows.sh "${completions[@]}"
  fi
}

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
  built+=("$out/$(basename "${made[0]}")")
}

if [[ $deb == yes ]]; then
  build_linux
  pack "$linux_build"
elif [[ $zip == yes || $msi == yes ]]; then
  build_linux hnctl_completion_scripts
fi

if [[ $zip == yes || $msi == yes ]]; then
  build_windows
  for script in hnctl.ps1 hnctl.bash; do
    if [[ ! -f $linux_build/completions/$script ]]; then
      echo "package: $linux_build/completions/$script is missing" >&2
      exit 1
    fi
  done
fi
if [[ $zip == yes ]]; then
  pack "$windows_build"
fi
if [[ $msi == yes ]]; then
  stage=$windows_build/msi-files
  rm -rf "$stage"
  cmake --install "$windows_build" --prefix "$stage" --component hnctl --strip >/dev/null
  msi_file=$out/hnctl-$version-x64.msi
  # wixl takes the files' paths relative to the current folder.
  wixl -a x64 -D Version="$version" -D SourceDir="$(realpath --relative-to=. "$stage")" \
    -o "$msi_file" \
    packaging/windows/hnctl.wxs
  # wixl knows no Environment element: the entry that appends the folder to the system PATH
  # and takes it away on removal ("=-*": set, remove on removal, system-wide; "[~];": append)
  # goes into the package's tables directly, with the two actions that apply it.
  msibuild "$msi_file" \
    -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)' \
    -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('PathEntry', '=-*PATH', '[~];[INSTALLDIR]', 'Program')" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
  built+=("$msi_file")
fi

# One line per package, its path (relative to the checkout when inside it) and its size; the
# README quotes these lines.
for package in "${built[@]}"; do
  echo "package: $(realpath --relative-base=. "$package") ($(stat -c %s "$package") bytes)"
done
