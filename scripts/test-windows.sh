#!/usr/bin/env bash
# Runs the Windows unit tests of ${BUILD_DIR:-build-windows} (see build-windows.sh) under 64-bit
# Wine, headless, in a Wine prefix inside the build folder. The prefix trusts the test CA, and
# the https test servers get their TLS from windows-tls-relay.py. Ends with "N passed, N failed"
# counted in test cases; exits non-zero when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${BUILD_DIR:-build-windows}")
data=$PWD/src/testing/data
source scripts/wine-prefix.sh "$build_dir"

relay_out=$build_dir/tls-relay.out
rm -f "$relay_out"  # a port left by an earlier run must not be read
python3 scripts/windows-tls-relay.py "$data" >"$relay_out" &
relay_pid=$!
stop() {
  kill "$relay_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
}
trap stop EXIT
for _ in $(seq 50); do
  [[ -s $relay_out ]] && break
  sleep 0.1
done
HNCTL_TLS_RELAY=$(head -n1 "$relay_out")
export HNCTL_TLS_RELAY HNCTL_TEST_DATA=$data

passed=0
failed=0
skipped=0
shopt -s nullglob
for exe in "$build_dir"/src/*/*_test.exe; do
  name=$(basename "$exe" .exe)
  log=$build_dir/$name.log
  if "$wine" "$exe" --gtest_brief=1 >"$log" 2>&1; then status=ok; else status=FAILED; fi
  ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$log" | tail -n1)
  good=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -n1)
  skip=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}.*/\1/p' "$log" | tail -n1)
  ran=${ran:-0}
  good=${good:-0}
  skip=${skip:-0}
  skipped=$((skipped + skip))
  bad=$((ran - good - skip))
  if [[ $status == FAILED && $bad == 0 ]]; then bad=1; fi  # ended before gtest's summary
  good=$((ran - skip - bad < 0 ? 0 : ran - skip - bad))
  passed=$((passed + good))
  failed=$((failed + bad))
  echo "$name: $status ($good passed, $bad failed, $skip skipped)"
  if [[ $status == FAILED ]]; then grep -E '^\[  FAILED  \]|Failure|error' "$log" | head -n 40 || true; fi
done
echo "$passed passed, $failed failed, $skipped skipped"
[[ $failed == 0 ]]
