#!/usr/bin/env bash
# Every fuzz target for a fixed number of executions on its seed corpus, two
# at a time; fails when any of them finds a crash, a hang or a sanitizer
# report. Sized for CI: the clang build and all runs in a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/fuzz-common.sh
# Executions per target: the image targets run a few hundred a second, the text ones thousands.
declare -A runs=(
  [fuzz_mbr]=40000 [fuzz_sysinfo]=300000 [fuzz_fat32]=6000 [fuzz_ext2_read]=6000 [fuzz_ext2_write]=4000
  [fuzz_firmware]=4000 [fuzz_tar]=4000 [fuzz_gzip]=6000 [fuzz_package_line]=40000 [fuzz_packing_list]=3000
)
fuzz_prepare fuzzers >/dev/null
fuzz_seeds
logs=$fuzz_build/smoke
rm -rf "$logs"
mkdir -p "$logs"
for t in "${fuzz_targets[@]}"; do
  [ -n "${runs[$t]:-}" ] || { echo "fuzz-smoke: no execution count for $t" >&2; exit 1; }
done

run_one() { # TARGET: its status file says passed or failed
  local t=$1 scratch
  scratch=$(mktemp -d)
  # New inputs go to a scratch directory: the seeds stay as generated.
  # shellcheck disable=SC2046
  if timeout 900 "$(fuzz_binary "$t")" $(fuzz_options "$t") -runs="${runs[$t]}" "$scratch" "$fuzz_corpus/$t" \
       >"$logs/$t.log" 2>&1; then
    echo passed >"$logs/$t.status"
  else
    echo failed >"$logs/$t.status"
  fi
  rm -rf "$scratch"
}

jobs_at_once=2
for t in "${fuzz_targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do
    wait -n || true
  done
  run_one "$t" &
done
wait

passed=0
failed=0
for t in "${fuzz_targets[@]}"; do
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$t.log" | tail -1)
  if [ "$(cat "$logs/$t.status" 2>/dev/null)" = passed ]; then
    passed=$((passed + 1))
    echo "fuzz-smoke: $t: ${executed:-?} executions, no findings"
  else
    failed=$((failed + 1))
    echo "fuzz-smoke: $t FAILED after ${executed:-?} executions (log $logs/$t.log, input in $fuzz_build/findings)"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$logs/$t.log" | head -20 || true
  fi
done
echo "fuzz-smoke: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
