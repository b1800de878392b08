#!/usr/bin/env bash
# Extracts a gzip tar of 64 MiB (thousands of small files, a few large ones)
# into a fresh 256 MiB ext2 image with podtool, and with tar -x into a host
# directory followed by mke2fs -d of it; prints both times and their ratio.
set -euo pipefail
podtool=${PODTOOL:?PODTOOL names the podtool binary}
work=${HF_BENCH_TMP:-/tmp}/tar-extract
rm -rf "$work"
mkdir -p "$work/src/large"

# About 16 MiB in 4500-byte pieces spread over 64 directories, plus 48 MiB in four files.
for d in $(seq 0 63); do
  mkdir -p "$work/src/small/d$d"
  head -c 256K /dev/urandom | (cd "$work/src/small/d$d" && split -b 4500 -a 3 - f)
done
for n in 1 2 3 4; do
  head -c 12M /dev/urandom >"$work/src/large/file$n"
done
tar -czf "$work/src.tar.gz" -C "$work/src" .
files=$(find "$work/src" -type f | wc -l)
archive_bytes=$(stat -c %s "$work/src.tar.gz")

seconds() { # COMMAND... ; the wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

best_of() { # N FUNCTION ; the fastest of N runs
  local n=$1 best= t
  for _ in $(seq "$n"); do
    t=$(seconds "$2") || exit 1
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

run_podtool() {
  rm -f "$work/img"
  truncate -s 256M "$work/img"
  "$podtool" mkfs ext2 --fs-image "$work/img" >/dev/null 2>&1
  # The host pipeline builds its filesystem too, so the format is timed as well.
  "$podtool" tar-extract "$work/src.tar.gz" / --fs-image "$work/img"
}

run_host() {
  rm -rf "$work/host" "$work/img2"
  mkdir "$work/host"
  tar -xzf "$work/src.tar.gz" -C "$work/host"
  mke2fs -q -F -t ext2 -d "$work/host" "$work/img2" 256M
}

podtool_s=$(best_of 3 run_podtool)
host_s=$(best_of 3 run_host)

# Both images must hold a clean filesystem for the numbers to mean anything.
# and hold every file of the archive.
for img in "$work/img" "$work/img2"; do
  used=$(e2fsck -fn "$img" | sed -n 's/^.*: \([0-9]*\)\/[0-9]* files.*$/\1/p')
  if [ -z "$used" ] || [ "$used" -lt "$files" ]; then
    echo "$img: $used inodes in use for $files files" >&2
    exit 1
  fi
done

printf 'archive: %d files, %d bytes compressed\n' "$files" "$archive_bytes"
printf 'podtool mkfs ext2 + tar-extract: %.3f s\n' "$podtool_s"
printf 'tar -x + mke2fs -t ext2 -d:      %.3f s\n' "$host_s"
printf 'ratio (podtool / host): %.2f\n' "$(echo "$podtool_s / $host_s" | bc -l)"
