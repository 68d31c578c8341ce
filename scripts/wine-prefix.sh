# Sourced by the scripts that run Windows binaries: sets `wine` and `wineserver`, points
# WINEPREFIX at a headless Wine prefix inside the build folder $1, and makes that prefix trust
# the test CA (src/testing/data/ca.pem) as a Windows machine with a private CA would.
wine_build_dir=$1
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
export WINEPREFIX=$wine_build_dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns Windows file names into Unix ones with the character set of the Unix locale. Without
# a UTF-8 locale (none is set on a fresh machine or in a container) a name outside ASCII cannot be
# mapped and the file cannot be opened; C.UTF-8 is built into Debian's C library.
if [[ $(locale charmap 2>/dev/null) != UTF-8 ]]; then
  export LC_ALL=C.UTF-8
fi

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  "$wine" wineboot --init >/dev/null 2>&1
fi
wine_trust=$wine_build_dir/windows-trust-test-ca.exe
if [[ ! -f $wine_trust || scripts/windows-trust-test-ca.cc -nt $wine_trust ]]; then
  x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -s scripts/windows-trust-test-ca.cc \
    -o "$wine_trust" -lcrypt32
fi
wine_ca=$PWD/src/testing/data/ca.pem
"$wine" "$wine_trust" "Z:${wine_ca//\//\\}"
