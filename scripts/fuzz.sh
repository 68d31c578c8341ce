#!/usr/bin/env bash
# Builds the libFuzzer targets in the sanitizer build ${FUZZ_BUILD_DIR:-build-sanitizers} (see
# scripts/build-sanitizers.sh), replays each target's regression inputs (fuzz/regressions/<name>/),
# then fuzzes it for FUZZ_SECONDS (default 6) from a copy of its seed corpus
# (fuzz/corpus/<name>/), so the repository is never written to; fuzz/<name>.dict, when present,
# is its dictionary. Prints the executions per target; fails when any target finds something.
# Inputs that failed are kept in ${FUZZ_ARTIFACTS:-<build dir>/fuzz-artifacts}.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${FUZZ_BUILD_DIR:-build-sanitizers}
seconds=${FUZZ_SECONDS:-6}
artifacts=${FUZZ_ARTIFACTS:-$build_dir/fuzz-artifacts}
libfuzzer_options=(-rss_limit_mb=2048 -timeout=10 -print_final_stats=0)

names=()
for source in fuzz/*_fuzzer.cc; do
  name=$(basename "$source" _fuzzer.cc)
  names+=("$name")
done

BUILD_DIR=$build_dir scripts/build-sanitizers.sh "${names[@]/%/_fuzzer}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$artifacts"
failed=()
for name in "${names[@]}"; do
  binary=$build_dir/fuzz/${name}_fuzzer
  log=$work/$name.log
  regressions=(fuzz/regressions/"$name"/*)
  if [[ -e ${regressions[0]} ]]; then
    if ! "$binary" "${libfuzzer_options[@]}" -artifact_prefix="$artifacts/$name-" \
      "${regressions[@]}" >"$log" 2>&1; then
      echo "$name: a regression input fails again"
      grep -E '^(==[0-9]+==ERROR|SUMMARY|.*invariant broken|Running: )' "$log" | head -n 8
      failed+=("$name")
      continue
    fi
  fi
  dictionary=()
  if [[ -f fuzz/$name.dict ]]; then dictionary=(-dict="fuzz/$name.dict"); fi
  corpus=$work/corpus-$name
  mkdir -p "$corpus"
  if [[ -d fuzz/corpus/$name ]]; then cp -R "fuzz/corpus/$name/." "$corpus/"; fi
  if "$binary" "${libfuzzer_options[@]}" "${dictionary[@]}" -max_total_time="$seconds" \
    -artifact_prefix="$artifacts/$name-" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log")
    echo "$name: ${runs:-?} runs, no finding"
  else
    echo "$name: FINDING"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*invariant broken|artifact_prefix|Base64)' "$log" | head -n 8
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: ${#failed[@]} of ${#names[@]} targets failed: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
echo "fuzz: ${#names[@]} targets, no finding"
