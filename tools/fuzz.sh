#!/usr/bin/env bash
# Runs one fuzz target for SECONDS on its seed corpus and what earlier runs
# found (kept in BUILD/work/TARGET); a crash, hang or sanitizer report stops
# it with a non-zero status and the input in BUILD/findings.
#   tools/fuzz.sh TARGET SECONDS        (tools/fuzz.sh list: the targets)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/fuzz-common.sh
if [ "${1:-}" = list ]; then
  printf '%s\n' "${fuzz_targets[@]}"
  exit 0
fi
target=${1:?usage: tools/fuzz.sh TARGET SECONDS (tools/fuzz.sh list)}
seconds=${2:?usage: tools/fuzz.sh TARGET SECONDS}
[[ " ${fuzz_targets[*]} " == *" $target "* ]] || { echo "fuzz: no target $target (tools/fuzz.sh list)" >&2; exit 2; }
fuzz_prepare "$target" >/dev/null
fuzz_seeds
work=$fuzz_build/work/$target
mkdir -p "$work"
# shellcheck disable=SC2046
exec "$(fuzz_binary "$target")" $(fuzz_options "$target") -max_total_time="$seconds" "$work" "$fuzz_corpus/$target"
