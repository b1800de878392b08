#!/usr/bin/env bash
# The main job on a generated demo iPod: the installer itself, unattended,
# installs Harrowfen from a local package repository; the real filesystem tools
# check the result; then podtool changes the boot order and swaps a package, and
# the installer restores the backup it made, which must give back the original
# MBR and firmware partition bit for bit.
# Usage: ./demo/run-demo.sh [--no-setup]     (files in demo/out/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${1:-}" != --no-setup ]; then
  ./tools/setup.sh >/dev/null
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

out=$root/demo/out
rm -rf "$out"; mkdir -p "$out"
podtool=$root/build/bin/podtool
installer=$root/build/bin/installer
img=$out/ipod.img
# No display: the window runs on the offscreen platform; with one, it shows.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi

failures=()
checks=0
step() { printf '\n== %s\n' "$*"; }
check() { # check TEXT COMMAND...: runs the command, records the outcome
  local text=$1; shift
  checks=$((checks + 1))
  if "$@"; then echo "ok: $text"; else echo "FAILED: $text"; failures+=("$text"); fi
}
pt() { echo "\$ podtool $*"; "$podtool" "$@"; }
# The installer's progress lines as they come; everything else it says goes to a log.
run_installer() {
  echo "\$ installer $*"
  local status=0
  "$installer" "$@" 2> >(tee -a "$out/installer.log" | grep -E '^(plan|action|task|step|done|error|installer|podtool)' >&2) \
    >>"$out/installer.log" || status=$?
  sleep 0.2 # let the filter print its last lines
  return $status
}
part_field() { # part_field N start|size: from sfdisk -d of the image
  sfdisk -d "$img" | awk -v p="$img$1" -v f="$2" -F'[=,]' '$1 ~ p" " {for (i = 1; i < NF; i++) if ($i ~ f) {gsub(/ /, "", $(i+1)); print $(i+1)}}'
}

step "A demo iPod: fourth generation, 1 GB, Windows layout"
"$podtool" make-image "$img" --generation 5 --disk-mb 1024 --firmware-mb 128 >/dev/null
cp "$img" "$out/original.img"
pt -i "$img" detect || true

step "The demo package repository, served on 127.0.0.1"
python3 demo/make-repo.py "$out/repo"
python3 demo/serve.py "$out/repo" "$out/port" 2>"$out/server.log" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$out/port" ] && break; sleep 0.1; done
port=$(cat "$out/port")
list=http://127.0.0.1:$port/packages.list
echo "serving $out/repo at http://127.0.0.1:$port/"
grep -v '^#' "$out/repo/packages.list"

step "Install, unattended: backup, Linux partition, packages, firmware"
check "the installer finished" run_installer -a -A -i "$img" -d "$out" -l "$list" -b "$out/backup.fw"
echo "server requests:"; sed 's/^/  | /' "$out/server.log"

step "The result"
pt -i "$img" detect | tee "$out/detect.txt"
check "detection: Harrowfen installed, usable" grep -qx 'status: Installed' "$out/detect.txt"
pt -i "$img" package list | tee "$out/packages.txt"
check "kernel, loader, userland and a shell are installed" \
  bash -c "grep -q '^linux ' '$out/packages.txt' && grep -q '^loader1 ' '$out/packages.txt' && grep -q '^userland ' '$out/packages.txt' && grep -Eq '^(ash|tinysh) ' '$out/packages.txt'"
pt -i "$img" fw list | tee "$out/fw.txt"
check "the firmware partition holds the loader, Apple's firmware and the kernel" \
  bash -c "grep -q '^osos@' '$out/fw.txt' && grep -q 'osos0' '$out/fw.txt' && grep -q 'osos1' '$out/fw.txt'"
pt -i "$img" ext2 cat /bin/hello
linux_check() {
  dd if="$img" of="$out/linux.part" bs=512 skip="$(part_field 3 start)" count="$(part_field 3 size)" status=none
  echo "\$ e2fsck -fn linux-partition"; e2fsck -fn "$out/linux.part"
}
check "e2fsck: the Linux partition is clean" linux_check
echo "\$ mdir ::/iPod_Control/Device"
check "mtools reads the music partition" mdir -i "$img@@$(( $(part_field 2 start) * 512 ))" ::/iPod_Control/Device

step "Change the boot order: Harrowfen by default"
pt -i "$img" fw change-loader 1 2 2>&1 | grep -E '^(action|task|step)' || true
check "the loader type is recorded" test "$("$podtool" -i "$img" ext2 cat /etc/loadertype 2>/dev/null)" = Linux1

step "Update: swap the shell (one package removed, one added)"
shell=$(grep -Eo '^(ash|tinysh)' "$out/packages.txt")
other=$([ "$shell" = ash ] && echo tinysh || echo ash)
grep "^\[archive\] $other " "$out/repo/packages.list" | sed "s| at | at http://127.0.0.1:$port/|" >"$out/$other.line"
pt -i "$img" package remove "$shell" 2>&1 | grep -E '^(action|task)' || true
pt -i "$img" package install "$out/$other.line" --dest-cache "$out/dl_packages" 2>&1 | grep -E '^(action|task)' || true
pt -i "$img" package list | tee "$out/packages2.txt"
check "$other replaced $shell" bash -c "grep -q '^$other ' '$out/packages2.txt' && ! grep -q '^$shell ' '$out/packages2.txt'"
check "e2fsck: still clean after the update" linux_check

step "Uninstall: the installer restores the backup"
check "the restore finished" run_installer -r "$out/backup.fw" -i "$img" -d "$out"
fw_sectors=$(sfdisk -d "$out/original.img" | awk -F'[=,]' '/original.img1 / {gsub(/ /, "", $4); print $4}')
check "the MBR is back as it was" cmp <(head -c 512 "$img") <(head -c 512 "$out/original.img")
check "the firmware partition is back as it was" \
  cmp <(dd if="$img" bs=512 skip=63 count="$fw_sectors" status=none) <(dd if="$out/original.img" bs=512 skip=63 count="$fw_sectors" status=none)
pt -i "$img" detect | grep -E '^(status|layout|usable)' || true

echo
if [ ${#failures[@]} -eq 0 ]; then
  echo "Demo passed: all $checks checks held. Files are in $out."
else
  echo "Demo FAILED: ${#failures[@]} of $checks checks did not hold: ${failures[*]}"
  exit 1
fi
