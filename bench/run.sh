#!/usr/bin/env bash
# Compares hnctl over HTTPS against hnsim with its floor and with the hand-written curl/jq
# baseline:
#   bench/run.sh [RUNS]     (RUNS >= 3, default 3; HNCTL names the binary, default ./build/src/hnctl)
# The floor (bench/floor.cc, OpenSSL alone) replays the requests of each run's hnctl, on the same
# connections and after the same sleeps, against a fresh hnsim with the same seed. Each run gets
# a fresh hnsim; the tools take turns. With valgrind installed, each tool also runs once more per
# run under callgrind, which counts its instructions. Prints the medians side by side, and
# hnctl's CPU time and instructions as ratios to the floor's. Without an hnctl binary only the
# baseline is measured.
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

start_sim() { # [HNSIM OPTIONS...]
  exec {sim_out}< <(exec python3 sim/hnsim.py --port 0 --restart-seconds 0 --cert "$tmp/cert.pem" \
    --key "$tmp/key.pem" --seed 1 "$@")
  sim_pid=$!
  local line
  read -r -t 10 -u "$sim_out" line || { echo "bench: hnsim did not start" >&2; exit 1; }
  exec {sim_out}<&-
  url=${line#hnsim listening on }
}

control() { curl -sS --fail --cacert "$tmp/ca.pem" "$url/_hnsim/$1"; }

# The command of TOOL for the hnsim at $url: hnctl and the baseline take the run's options, the
# floor its schedule.
command_of() { # TOOL RUN
  case $1 in
    hnctl) echo "$hnctl" ;;
    baseline) echo bench/baseline.sh ;;
    floor) local hostport=${url#https://}; echo "$tmp/floor ${hostport%:*} ${hostport##*:} $tmp/schedule-$2" ;;
  esac
}
run_options=(-hm-user-name admin -hm-pass password -qvn-admin-access-id p-admin
             -qvn-admin-access-key admin-key -qvn-key-name bench-key)

# Instructions of one run of TOOL under callgrind, against a fresh hnsim; empty without valgrind
# and for the baseline, a script whose work is done by the programs it starts.
count_instructions() { # TOOL RUN
  local tool=$1 run=$2 command options=()
  [[ $have_valgrind == 1 && $tool != baseline ]] || return 0
  start_sim
  read -r -a command <<<"$(command_of "$tool" "$run")"
  [[ $tool == floor ]] || options=("${run_options[@]}" -hm-url "$url")
  XDG_STATE_HOME=$tmp/state-cg-$tool-$run SSL_CERT_FILE=$tmp/ca.pem CACERT=$tmp/ca.pem \
    valgrind --tool=callgrind --callgrind-out-file="$tmp/callgrind-$tool-$run" \
    "${command[@]}" "${options[@]}" >"$tmp/cg-$tool-$run.out" 2>&1 </dev/null || true
  stop_sim
  python3 bench/measure.py instructions "$tmp/callgrind-$tool-$run"
}

measure() { # TOOL SLEEPS RUN
  local tool=$1 sleeps=$2 run=$3 result stats complete command options=() sim_options=() instructions
  instructions=$(count_instructions "$tool" "$run")
  [[ $tool == hnctl ]] && sim_options=(--record "$tmp/record-$run.jsonl")
  start_sim "${sim_options[@]}"
  read -r -a command <<<"$(command_of "$tool" "$run")"
  [[ $tool == floor ]] || options=("${run_options[@]}" -hm-url "$url")
  # Every run provisions a new appliance: it starts without a record of an earlier run.
  result=$(XDG_STATE_HOME=$tmp/state-$tool-$run SSL_CERT_FILE=$tmp/ca.pem CACERT=$tmp/ca.pem python3 bench/measure.py run "$tmp/$tool-$run.out" -- \
    "${command[@]}" "${options[@]}")
  stats=$(control stats)
  complete=$(control state | jq --arg url "$url/quorvane" \
    '.general_configuration.gw_cluster_url == $url and (.allowed_access | length) == 1
     and .default_protection_key_id != 0 and .restarts == 1')
  stop_sim
  [[ $tool == hnctl ]] && python3 bench/measure.py schedule "$tmp/record-$run.jsonl" "$url" "$tmp/schedule-$run"
  jq -cn --arg tool "$tool" --argjson sleeps "$sleeps" --argjson complete "$complete" \
    --argjson result "$result" --argjson stats "$stats" --arg instructions "$instructions" \
    '$result + $stats + {tool: $tool, sleeps: $sleeps, complete: $complete}
     + (if $instructions == "" then {} else {instructions: ($instructions | tonumber)} end)' \
    >>"$tmp/results.jsonl"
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
have_valgrind=0
command -v valgrind >/dev/null && have_valgrind=1
((have_valgrind)) || echo "bench: valgrind not found; instructions are not counted" >&2
((have_hnctl)) && g++ -std=c++20 -O2 bench/floor.cc -lssl -lcrypto -o "$tmp/floor"
for ((run = 1; run <= runs; run++)); do
  if ((have_hnctl)); then
    measure hnctl "$hnctl_sleeps" "$run"
    # The floor sleeps where hnctl slept, as its schedule says.
    measure floor "$hnctl_sleeps" "$run"
  fi
  measure baseline "$baseline_sleeps" "$run"
done
python3 bench/measure.py report "$tmp/results.jsonl"
# Overhead is wall time: on a shared machine it grows with what else runs there.
echo "load average (1 min): $load_at_start at the start, $(cut -d' ' -f1 /proc/loadavg) at the end, on $(nproc) CPUs"
