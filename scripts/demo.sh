#!/usr/bin/env bash
# Runs one complete provisioning with the built hnctl against the bundled simulator, so that the
# real console lines and the restart spinner can be watched. Exits with hnctl's status.
set -euo pipefail
cd "$(dirname "$0")/.."

hnctl=${HNCTL:-./build/src/hnctl}
if [[ ! -x $hnctl ]]; then
  echo "demo: $hnctl not found; run scripts/build.sh first" >&2
  exit 1
fi

exec {sim_out}< <(exec python3 sim/hnsim.py --port 0)
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null; true' EXIT

if ! read -r -t 10 -u "$sim_out" line || [[ $line != "hnsim listening on "* ]]; then
  echo "demo: the simulator did not start" >&2
  exit 1
fi
url=${line#hnsim listening on }
echo "demo: simulated appliance at $url (pid $sim_pid); a run takes about half a minute"

status=0
"$hnctl" -hm-user-name admin -hm-pass password -hm-url "$url" \
  -qvn-admin-access-id p-admin -qvn-admin-access-key admin-key -qvn-key-name demo-key || status=$?
exit "$status"
