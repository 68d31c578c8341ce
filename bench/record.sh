#!/usr/bin/env bash
# The cost of the run record per run: bench/record_bench.cc built against the libraries of
# ./build (scripts/build.sh), run in a fresh folder on the disk that holds the state directory
# (default: ~/.local/state) and on /tmp.
#   bench/record.sh [CYCLES]
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
state=${XDG_STATE_HOME:-$HOME/.local/state}
mkdir -p "$state"
on_state=$(mktemp -d "$state/hnctl-bench.XXXXXX")
trap 'rm -rf "$tmp" "$on_state"' EXIT
cmake --build build --target hn_record >/dev/null
g++ -std=c++20 -O2 -Isrc bench/record_bench.cc build/src/record/libhn_record.a build/src/base/libhn_base.a \
  -o "$tmp/record_bench"
echo "== $state"
"$tmp/record_bench" "$on_state" "${1:-20}"
echo "== $tmp"
"$tmp/record_bench" "$tmp/records" "${1:-20}"
