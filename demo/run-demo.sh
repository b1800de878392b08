#!/usr/bin/env bash
# The main job on a generated demo iPod: detect it, back it up, carve and format
# the Linux partition, install a demo kernel, boot loader and userland, rebuild
# the firmware partition for the second-generation loader, check everything with
# the real filesystem tools, then restore the backup.
# Usage: ./demo/run-demo.sh [--no-setup]     (output in demo/out/)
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
img=$out/ipod.img
step() { printf '\n== %s\n' "$*"; }
# Progress lines go to a log; the last few are shown.
log=$out/progress.log
pt() {
  echo "\$ podtool $*"
  if "$podtool" "$@" 2>"$log.last"; then cat "$log.last" >>"$log"; grep -v -E '^step: .*[0-9][kMG]?/[0-9]' "$log.last" | tail -n 4 | sed 's/^/  | /' || true
  else cat "$log.last" >&2; return 1; fi
}

step "A demo iPod: fourth generation, 1 GB, Windows layout"
"$podtool" make-image "$img" --generation 5 --disk-mb 1024 --firmware-mb 128 >/dev/null
pt -i "$img" detect

step "Demo package repository: a kernel, the boot loader and a userland archive"
repo=$out/repo; mkdir -p "$repo/userland/etc" "$repo/userland/bin" "$repo/userland/usr/share/doc"
printf '\xfe\x1f\x00\xea' > "$repo/linux.bin"; python3 -c "import random,sys; random.seed(1); sys.stdout.buffer.write(random.randbytes(1500000))" >> "$repo/linux.bin"
printf 'LOADER2 demo\0' > "$repo/loader.bin"; python3 -c "import random,sys; random.seed(2); sys.stdout.buffer.write(random.randbytes(60000))" >> "$repo/loader.bin"
echo "harrowfen" > "$repo/userland/etc/hostname"
printf '#!/bin/sh\necho "Welcome to Harrowfen"\n' > "$repo/userland/bin/hello"; chmod 755 "$repo/userland/bin/hello"
ln -s hello "$repo/userland/bin/hi"
seq 1 20000 > "$repo/userland/usr/share/doc/numbers.txt"
tar -C "$repo/userland" --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - . | gzip -n > "$repo/userland.tar.gz"
ls -l --time-style=+ "$repo"

step "Back up the MBR and the firmware partition"
pt -i "$img" backup "$out/ipod_os_backup.fw"

step "Carve a 64 MB Linux partition out of the firmware partition and format it"
pt -i "$img" partition 64
sfdisk -d "$img"

step "Install the packages onto the Linux partition"
pt -i "$img" ext2 put "$repo/linux.bin" /linux.bin
pt -i "$img" ext2 put "$repo/loader.bin" /loader.bin
pt -i "$img" tar-extract "$repo/userland.tar.gz" / | tail -n 5
pt -i "$img" ext2 ls /bin
pt -i "$img" ext2 cat /etc/hostname

step "Rebuild the firmware partition for the second-generation loader"
pt -i "$img" fw recreate --loader-type 3 --mode install
pt -i "$img" fw list
pt -i "$img" ext2 cat /etc/loadertype
pt -i "$img" detect | grep -E '^(status|layout)'

step "Independent checks"
start3=$(sfdisk -d "$img" | awk -F'[=,]' '/img3/ {gsub(/ /,"",$2); print $2}')
start2=$(sfdisk -d "$img" | awk -F'[=,]' '/img2/ {gsub(/ /,"",$2); print $2}')
dd if="$img" of="$out/linux.part" bs=512 skip="$start3" count="$(sfdisk -d "$img" | awk -F'[=,]' '/img3/ {gsub(/ /,"",$4); print $4}')" status=none
echo "\$ e2fsck -fn linux-partition"; e2fsck -fn "$out/linux.part"
echo "\$ mdir ::/iPod_Control/Device"
mdir -i "$img@@$((start2 * 512))" ::/iPod_Control/Device

step "Uninstall: restore the backup"
pt -i "$img" restore "$out/ipod_os_backup.fw"
pt -i "$img" detect | grep -E '^(status|layout)'

step "The installer itself"
QT_QPA_PLATFORM=offscreen "$root/build/bin/installer" -h 2>&1 | head -n 3 || true
echo
echo "Demo finished. Files are in $out."
