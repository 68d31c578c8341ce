#!/usr/bin/env bash
# One complete provisioning by hnctl.exe under Wine and one by the Linux hnctl, each against a
# fresh hnsim started with the same seed; their console lines must match byte for byte once the
# spinner's frames are removed. Needs build/ (scripts/build.sh) and ${BUILD_DIR:-build-windows}.
set -euo pipefail
cd "$(dirname "$0")/.."
windows_build=$(realpath -m "${BUILD_DIR:-build-windows}")
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=$windows_build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
sim_pid=""
stop_sim() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
trap 'stop_sim; rm -rf "$work"' EXIT

# Runs one provisioning with the given command against a new hnsim; output to $work/$1.
provision() {
  local name=$1
  shift
  python3 sim/hnsim.py --port 0 --seed 7 --restart-seconds 0 >"$work/$name.sim" &
  sim_pid=$!
  for _ in $(seq 100); do
    [[ -s $work/$name.sim ]] && break
    sleep 0.1
  done
  local url
  url=$(sed -n 's/^hnsim listening on //p' "$work/$name.sim")
  TERM=dumb "$@" -hm-user-name admin -hm-pass password -hm-url "$url" \
    -qvn-admin-access-id p-admin -qvn-admin-access-key admin-key -qvn-key-name demo-key \
    >"$work/$name.out" || echo "exit status $?" >>"$work/$name.out"
  stop_sim
  # The simulator's port differs between the runs; nothing else may.
  python3 - "$work/$name.out" "$url" <<'PY'
import re, sys
path, url = sys.argv[1], sys.argv[2]
text = open(path, "rb").read().decode("utf-8")
text = re.sub(r"\r(\x1b\[37m)?[|/\\-](\x1b\[0m)? |\r   \r", "", text).replace(url, "URL")
open(path + ".lines", "w", encoding="utf-8", newline="").write(text)
PY
}

provision linux ./build/src/hnctl
provision windows "$wine" "$windows_build/src/hnctl.exe"
cat "$work/windows.out.lines"
if ! cmp -s "$work/linux.out.lines" "$work/windows.out.lines"; then
  echo "the Windows run's lines differ from the Linux run's:"
  diff <(od -c "$work/linux.out.lines") <(od -c "$work/windows.out.lines") | head -n 40 || true
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
