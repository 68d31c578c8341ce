#!/usr/bin/env bash
# Peak memory of the real hnctl binary reading oversized replies from a loopback HTTPS peer
# (bench/memory_server.py):
#   bench/memory.sh [CASE...]   (HNCTL names the binary, default ./build/src/hnctl)
# Cases: "connections" (a listing of 1,000,000 gateway connections, about 60 MiB), "auth-keys" (a
# listing of 1,000,000 auth keys), "plain" (a 1 GiB sign-in reply) and "gzip" (a sign-in reply
# that inflates to 1 GiB), run by default; "long-string" (a 64 MiB sign-in reply that is mostly
# one string no record reads), "long-token" (a sign-in reply whose token is 30 MB) and
# "empty-records" (a 64 MiB listing of some 22 million empty connections, each read and checked,
# of which the listing keeps the first thousand), run only when named. Each run fails
# at some later step, which is expected: what counts is the peak resident set size that
# /usr/bin/time reports. The run is limited to HNCTL_VMEM_KIB of address space (default 8 GiB) so
# that a runaway cannot take the machine down.
set -euo pipefail
cd "$(dirname "$0")/.."
hnctl=${HNCTL:-./build/src/hnctl}
vmem_kib=${HNCTL_VMEM_KIB:-8388608}
cases=("$@")
((${#cases[@]})) || cases=(connections auth-keys plain gzip)

tmp=$(mktemp -d)
export XDG_STATE_HOME=$tmp/state  # the runs' records stay with the benchmark
server_pid=""
stop_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap 'stop_server; rm -rf "$tmp"' EXIT

scripts/throwaway-ca.sh "$tmp" hnctl-memory-ca

printf '%-12s %14s %7s  %s\n' case "peak RSS (MiB)" status "last line"
for case in "${cases[@]}"; do
  exec {server_out}< <(exec python3 bench/memory_server.py --cert "$tmp/cert.pem" --key "$tmp/key.pem" "$case")
  server_pid=$!
  line=""
  read -r -t 120 -u "$server_out" line || { echo "memory: the $case server did not start" >&2; exit 1; }
  exec {server_out}<&-
  url=${line#listening on }
  status=0
  (
    ulimit -v "$vmem_kib"
    SSL_CERT_FILE=$tmp/ca.pem exec /usr/bin/time -v -o "$tmp/time" "$hnctl" -hm-url "$url" \
      -hm-user-name admin -hm-pass password -qvn-admin-access-id p-admin -qvn-admin-access-key key \
      -qvn-am-name= -hm-rotate-key=false
  ) >"$tmp/out" 2>&1 || status=$?
  stop_server
  rss_kib=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$tmp/time")
  exit_status=$(sed -n 's/^[[:space:]]*Exit status: //p' "$tmp/time")
  signal=$(sed -n 's/^Command terminated by signal //p' "$tmp/time")
  [[ -n $signal ]] && exit_status="sig$signal"
  last=$(grep -v '^[[:space:]]*$' "$tmp/out" | grep -v 'Command \(exited\|terminated\)' | tail -n 1 | cut -c 1-100)
  printf '%-12s %14s %7s  %s\n' "$case" "$(awk -v k="${rss_kib:-0}" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "${exit_status:-$status}" "$last"
done
