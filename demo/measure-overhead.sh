#!/usr/bin/env bash
# How long an unattended install of the demo repository spends outside its
# actions, and its peak resident size. The actions' own times come from the
# "done N/M: ..., X s" lines the installer writes under -a.
# Usage: ./demo/measure-overhead.sh [RUNS]       (build/ must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-5}
out=$(mktemp -d); echo "files in $out" >&2
trap 'kill "${server:-}" 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$out"' EXIT
podtool=$root/build/bin/podtool
installer=$root/build/bin/installer
export QT_QPA_PLATFORM=offscreen XDG_STATE_HOME=$out/state

"$podtool" make-image "$out/clean.img" --generation 5 --disk-mb 1024 --firmware-mb 128 >/dev/null
python3 demo/make-repo.py "$out/repo" >/dev/null
python3 demo/serve.py "$out/repo" "$out/port" 2>/dev/null &
server=$!
for _ in $(seq 50); do [ -s "$out/port" ] && break; sleep 0.1; done
list=http://127.0.0.1:$(cat "$out/port")/packages.list

printf '%-6s %9s %9s %9s %9s\n' run total actions outside peakMiB
for run in $(seq "$runs"); do
  cp --sparse=always "$out/clean.img" "$out/ipod.img"
  rm -rf "$out/dl_packages"
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$out/time.txt" "$installer" -a -i "$out/ipod.img" -d "$out" -l "$list" \
    >/dev/null 2>"$out/err.txt" || { echo "run $run failed:"; tail -5 "$out/err.txt"; exit 1; }
  end=$(date +%s.%N)
  actions=$(sed -n 's/^done [0-9]*\/[0-9]*: .*, \([0-9.]*\) s$/\1/p' "$out/err.txt" | paste -sd+ | bc)
  rss=$(awk -F: '/Maximum resident/ {print $2}' "$out/time.txt")
  printf '%-6s %9.3f %9.3f %9.3f %9.1f\n' "$run" "$(echo "$end - $start" | bc)" "${actions:-0}" \
    "$(echo "$end - $start - ${actions:-0}" | bc)" "$(echo "$rss / 1024" | bc -l)"
done
