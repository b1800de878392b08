#!/usr/bin/env bash
# Writes one 64 MiB file onto a fresh 256 MiB ext2 image with podtool and with
# debugfs, and prints both times and their ratio (podtool / debugfs).
set -euo pipefail
podtool=${PODTOOL:?PODTOOL names the podtool binary}
work=${HF_BENCH_TMP:-/tmp}/ext2-write
rm -rf "$work"
mkdir -p "$work"
head -c 64M /dev/urandom >"$work/data"

fresh() {
  rm -f "$1"
  truncate -s 256M "$1"
  mke2fs -q -F -t ext2 "$1"
}

seconds() { # COMMAND... ; prints the wall time in seconds
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}

best_of() { # N COMMAND... ; the fastest of N runs, each on a fresh image
  local n=$1 best= t
  shift
  for _ in $(seq "$n"); do
    fresh "$work/img"
    t=$(seconds "$@")
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

ours=$(best_of 3 "$podtool" ext2 --fs-image "$work/img" put "$work/data" /data)
# The last image podtool wrote must hold the file exactly.
cmp <(debugfs -R "cat /data" "$work/img" 2>/dev/null) "$work/data"
e2fsck -fn "$work/img" >/dev/null 2>&1
theirs=$(best_of 3 debugfs -w -R "write $work/data data" "$work/img")
awk -v o="$ours" -v t="$theirs" \
  'BEGIN { printf "ext2 write 64 MiB: podtool %.3f s, debugfs %.3f s, ratio %.2f\n", o, t, o / t }'
rm -rf "$work"
