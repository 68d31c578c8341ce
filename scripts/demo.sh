#!/usr/bin/env bash
# Runs one complete provisioning with the built hnctl against the bundled simulator over HTTPS, as
# an administrator of an appliance with a private CA would: a throwaway CA and a certificate for
# localhost signed by it are made in a temporary folder (removed at exit), and hnctl trusts that CA
# through SSL_CERT_FILE. Shows the real console lines and the restart spinner; exits with hnctl's
# status.
set -euo pipefail
cd "$(dirname "$0")/.."

hnctl=${HNCTL:-./build/src/hnctl}
if [[ ! -x $hnctl ]]; then
  echo "demo: $hnctl not found; run scripts/build.sh first" >&2
  exit 1
fi

tmp=$(mktemp -d)
export XDG_STATE_HOME=$tmp/state  # the demo appliance's run record goes with it
sim_pid=""
cleanup() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap 'cleanup || true' EXIT

if ! scripts/throwaway-ca.sh "$tmp" "hnctl demo CA"; then
  echo "demo: could not make the throwaway CA" >&2
  exit 1
fi

exec {sim_out}< <(exec python3 sim/hnsim.py --port 0 --cert "$tmp/cert.pem" --key "$tmp/key.pem")
sim_pid=$!
if ! read -r -t 10 -u "$sim_out" line || [[ $line != "hnsim listening on "* ]]; then
  echo "demo: the simulator did not start" >&2
  exit 1
fi
url=${line#hnsim listening on }
echo "demo: simulated appliance at $url (pid $sim_pid), its certificate signed by a throwaway CA"
echo "demo: SSL_CERT_FILE=$tmp/ca.pem hnctl -hm-url $url ...; a run takes about half a minute"

status=0
SSL_CERT_FILE=$tmp/ca.pem "$hnctl" -hm-user-name admin -hm-pass password -hm-url "$url" \
  -qvn-admin-access-id p-admin -qvn-admin-access-key admin-key -qvn-key-name demo-key || status=$?
exit "$status"
