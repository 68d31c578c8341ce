#!/usr/bin/env bash
# Complete provisionings, each against a fresh hnsim started with the same seed: one by the Linux
# hnctl and one by hnctl.exe under Wine, both straight to hnsim, and one by hnctl.exe through
# nginx (TLS with the test CA, gzip, keepalive_timeout 5s: tests/e2e/nginx.py), which ends the
# connections that hnctl.exe keeps while it waits out the restart. The Windows runs' console lines
# must match the Linux run's byte for byte once the spinner's frames are removed. Needs build/
# (scripts/build.sh) and ${BUILD_DIR:-build-windows}; the Wine prefix there is made to trust the
# test CA as scripts/test-windows.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
windows_build=$(realpath -m "${BUILD_DIR:-build-windows}")
data=$PWD/src/testing/data
work=$(mktemp -d)
export XDG_STATE_HOME=$work/state  # the Linux run's record stays with the test
sim_pid=""
nginx_pid=""
stop_servers() {
  local pid
  for pid in "$nginx_pid" "$sim_pid"; do
    if [[ -n $pid ]]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  nginx_pid="" sim_pid=""
}
trap 'stop_servers; "$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT

source scripts/wine-prefix.sh "$windows_build"

# Prints the rest of the first line of FILE that starts with PREFIX, waiting up to 10 s for it.
ready_line() {
  local file=$1 prefix=$2
  for _ in $(seq 100); do
    if grep -q "^$prefix" "$file"; then
      sed -n "s/^$prefix//p" "$file" | head -n1
      return
    fi
    sleep 0.1
  done
  echo "$file: no line '$prefix' within 10 s" >&2
  return 1
}

# provision NAME FRONT COMMAND...: one provisioning by COMMAND against a new hnsim, straight to it
# (FRONT "direct") or through nginx (FRONT "nginx"); its lines, spinner removed, in $work/NAME.lines.
provision() {
  local name=$1 front=$2 url
  shift 2
  python3 sim/hnsim.py --port 0 --seed 7 --restart-seconds 0 >"$work/$name.sim" &
  sim_pid=$!
  url=$(ready_line "$work/$name.sim" "hnsim listening on ")
  if [[ $front == nginx ]]; then
    python3 tests/e2e/nginx.py "${url##*:}" 5s >"$work/$name.nginx" &
    nginx_pid=$!
    url=$(ready_line "$work/$name.nginx" "nginx listening on ")
  fi
  TERM=dumb "$@" -hm-user-name admin -hm-pass password -hm-url "$url" \
    -qvn-admin-access-id p-admin -qvn-admin-access-key admin-key -qvn-key-name demo-key \
    >"$work/$name.out" || echo "exit status $?" >>"$work/$name.out"
  stop_servers
  # The URL differs between the runs; nothing else may.
  python3 - "$work/$name.out" "$url" "$work/$name.lines" <<'PY'
import re, sys
path, url, lines = sys.argv[1:]
text = open(path, "rb").read().decode("utf-8")
text = re.sub(r"\r(\x1b\[37m)?[|/\\-](\x1b\[0m)? |\r   \r", "", text).replace(url, "URL")
open(lines, "w", encoding="utf-8", newline="").write(text)
PY
}

provision linux direct ./build/src/hnctl
provision windows direct "$wine" "$windows_build/src/hnctl.exe"
provision windows-nginx nginx "$wine" "$windows_build/src/hnctl.exe"

passed=0
failed=0
for name in windows windows-nginx; do
  echo "== $name"
  cat "$work/$name.lines"
  if cmp -s "$work/linux.lines" "$work/$name.lines"; then
    passed=$((passed + 1))
  else
    echo "the $name run's lines differ from the Linux run's:"
    diff <(od -c "$work/linux.lines") <(od -c "$work/$name.lines") | head -n 40 || true
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
