#!/usr/bin/env bash
# Runs every fuzz target of a built "fuzz" preset for a few seconds from its
# committed corpus. New inputs go to a scratch directory, never into the
# corpus; a crash or a failed property stops the run with its reproducer.
#
#   fuzz/smoke.sh [seconds per target]      # default 5
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
bin=build/fuzz/fuzz
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qavorin-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Inputs are kept small: the smoke run looks for shallow faults quickly.
declare -A max_len=([registry_file]=2048)

failed=()
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  mkdir -p "$scratch/$target" "$scratch/artifacts"
  if ! "$bin/${target}_fuzzer" -max_total_time="$seconds" -max_len="${max_len[$target]:-4096}" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$scratch/artifacts/$target-" \
      "$scratch/$target" "$corpus" >"$scratch/$target.log" 2>&1; then
    tail -n 40 "$scratch/$target.log"
    for artifact in "$scratch/artifacts/$target"-*; do
      [[ -e "$artifact" ]] && echo "reproducer ($artifact): $(od -An -tx1 -v "$artifact" | tr -d ' \n')"
    done
    failed+=("$target")
    continue
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$target.log" | grep -o '[0-9]*$')
  echo "fuzz $target: ${runs:-?} runs in ${seconds} s"
done

if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
