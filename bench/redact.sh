#!/usr/bin/env bash
# The cost of the run's redactor, before and after: bench/redact_bench.cc built against this
# tree (libraries of ./build, built by scripts/build.sh) and against commit BEFORE (default: where
# this branch left main), each run for
#   - the CPU time to redact a 1 MiB body with the seven secrets of a complete run (a plain JSON
#     body, and one made of nothing but escapes) and a 2 KiB one,
#   - the peak memory of keeping a token of 64 KiB, 1 MB and 30 MB (a sign-in token well under
#     the 64 MiB reply cap), in separate processes,
#   - the CPU time to redact an error text (its body cut after 1 MiB) that holds all but the last
#     byte of a repetitive 1 MB token.
#   bench/redact.sh [BEFORE]
set -euo pipefail
cd "$(dirname "$0")/.."
before=${1:-$(git merge-base HEAD main)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Builds the bench against the libraries of the source tree $1 built in $2, as $3.
build_bench() {
  local src=$1 build=$2 out=$3 libs=()
  for lib in json redact base; do
    [[ -f $build/src/$lib/libhn_$lib.a ]] && libs+=("$build/src/$lib/libhn_$lib.a")
  done
  g++ -std=c++20 -O2 -I"$src/src" bench/redact_bench.cc "${libs[@]}" -o "$out"
}

cmake --build build --target hn_redact >/dev/null
build_bench . build "$tmp/after"

mkdir -p "$tmp/before-src"
git archive "$before" | tar -x -C "$tmp/before-src"
cmake -S "$tmp/before-src" -B "$tmp/before-build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHNCTL_TESTS=OFF >/dev/null
# Older trees kept the redactor in json/.
cmake --build "$tmp/before-build" --target hn_redact >/dev/null 2>&1 ||
  cmake --build "$tmp/before-build" --target hn_json >/dev/null
build_bench "$tmp/before-src" "$tmp/before-build" "$tmp/before"

for side in before after; do
  echo "== $side ($([[ $side == before ]] && git log -1 --format=%h "$before" || echo "this tree"))"
  "$tmp/$side" body
  for bytes in 65536 1000000 30000000; do "$tmp/$side" register "$bytes"; done
  "$tmp/$side" near 1000000
done
