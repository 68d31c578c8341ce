#!/usr/bin/env bash
# Compares hnctl with the hand-written curl/jq baseline over HTTPS against hnsim:
#   bench/run.sh [RUNS]     (RUNS >= 3, default 3; HNCTL names the binary, default ./build/src/hnctl)
# Each run gets a fresh hnsim; the tools take turns. Prints the medians side by side. Without an
# hnctl binary only the baseline is measured.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
if ! [[ $runs =~ ^[0-9]+$ ]] || ((runs < 3)); then
  echo "usage: bench/run.sh [RUNS >= 3]" >&2
  exit 2
fi
hnctl=${HNCTL:-./build/src/hnctl}
# Fixed sleeps of one run when the first health check succeeds: hnctl sleeps 10 s before that
# check, 10 s after it and 10 s before returning; the baseline 10 s before and 10 s after.
hnctl_sleeps=${HNCTL_SLEEP_SECONDS:-30}
baseline_sleeps=20

tmp=$(mktemp -d)
sim_pid=""
stop_sim() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
trap 'stop_sim; rm -rf "$tmp"' EXIT

scripts/throwaway-ca.sh "$tmp" hnsim-bench-ca

start_sim() {
  exec {sim_out}< <(exec python3 sim/hnsim.py --port 0 --restart-seconds 0 --cert "$tmp/cert.pem" \
    --key "$tmp/key.pem")
  sim_pid=$!
  local line
  read -r -t 10 -u "$sim_out" line || { echo "bench: hnsim did not start" >&2; exit 1; }
  exec {sim_out}<&-
  url=${line#hnsim listening on }
}

control() { curl -sS --fail --cacert "$tmp/ca.pem" "$url/_hnsim/$1"; }

measure() { # TOOL SLEEPS RUN COMMAND...
  local tool=$1 sleeps=$2 run=$3 result stats complete
  shift 3
  start_sim
  # Every run provisions a new appliance: it starts without a record of an earlier run.
  result=$(XDG_STATE_HOME=$tmp/state-$tool-$run SSL_CERT_FILE=$tmp/ca.pem CACERT=$tmp/ca.pem python3 bench/measure.py run "$tmp/$tool-$run.out" -- \
    "$@" -hm-user-name admin -hm-pass password -hm-url "$url" -qvn-admin-access-id p-admin \
    -qvn-admin-access-key admin-key -qvn-key-name bench-key)
  stats=$(control stats)
  complete=$(control state | jq --arg url "$url/quorvane" \
    '.general_configuration.gw_cluster_url == $url and (.allowed_access | length) == 1
     and .default_protection_key_id != 0 and .restarts == 1')
  stop_sim
  jq -cn --arg tool "$tool" --argjson sleeps "$sleeps" --argjson complete "$complete" \
    --argjson result "$result" --argjson stats "$stats" \
    '$result + $stats + {tool: $tool, sleeps: $sleeps, complete: $complete}' >>"$tmp/results.jsonl"
  if [[ $complete != true ]] || [[ $(jq .status <<<"$result") != 0 ]]; then
    echo "bench: $tool run $run did not complete; its output:" >&2
    cat "$tmp/$tool-$run.out" >&2
  fi
  echo "bench: $tool run $run: $(jq -r '"\(.wall | . * 1000 | round / 1000) s wall"' <<<"$result")" >&2
}

load_at_start=$(cut -d' ' -f1 /proc/loadavg)
have_hnctl=0
if [[ -x $hnctl ]]; then
  have_hnctl=1
else
  echo "bench: $hnctl not found; measuring the baseline only" >&2
fi
for ((run = 1; run <= runs; run++)); do
  ((have_hnctl)) && measure hnctl "$hnctl_sleeps" "$run" "$hnctl"
  measure baseline "$baseline_sleeps" "$run" bench/baseline.sh
done
python3 bench/measure.py report "$tmp/results.jsonl"
# Overhead is wall time: on a shared machine it grows with what else runs there.
echo "load average (1 min): $load_at_start at the start, $(cut -d' ' -f1 /proc/loadavg) at the end, on $(nproc) CPUs"
