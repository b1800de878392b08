#!/usr/bin/env bash
# Seed corpora for the fuzz targets, made with real tools: mke2fs -d,
# mkfs.fat and mtools, podtool make-image and fw edit, GNU tar and gzip,
# Python tarfile, and sample package lists. Images lose their trailing
# zeros: the targets lay the input over a zeroed volume of a fixed size.
#
#   make-corpus.sh OUTDIR            (PODTOOL=path, or a podtool on PATH)
# Writes OUTDIR/<target>/ for every target; nothing here is checked in.
set -euo pipefail
out=${1:?usage: make-corpus.sh OUTDIR}
podtool=${PODTOOL:-$(command -v podtool || true)}
[ -x "$podtool" ] || { echo "make-corpus: set PODTOOL to a built podtool" >&2; exit 1; }
export PATH="$PATH:/sbin:/usr/sbin"
for tool in mke2fs mkfs.fat fsck.fat mcopy mmd tar gzip python3 sfdisk; do
  command -v "$tool" >/dev/null || { echo "make-corpus: $tool is not installed" >&2; exit 1; }
done

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in mbr sysinfo fat32 ext2_read ext2_write firmware tar gzip package_line packing_list; do
  mkdir -p "$out/fuzz_$t"
done

# trim IMAGE DEST: the image without its trailing zero bytes.
trim() {
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read().rstrip(b'\0')
open(sys.argv[2], 'wb').write(data or b'\0')
PY
}

# noise N SEED: N bytes that look random and are the same on every run.
noise() {
  python3 -c "import random, sys; r = random.Random($2); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range($1)))"
}

# A tree with what the drivers and the extractor meet: nested directories,
# empty and odd-sized files, one past the direct blocks, links of both kinds.
tree=$work/tree
mkdir -p "$tree/etc/packages" "$tree/usr/lib/deep/er/still" "$tree/empty-dir"
printf 'Version 1.0\n/usr/bin/tool\n/etc/tool.conf\n' >"$tree/etc/packages/tool"
: >"$tree/empty-file"
noise 511 1 >"$tree/usr/lib/odd"
noise 40000 2 >"$tree/usr/lib/indirect"
noise 3000 3 >"$tree/usr/lib/deep/er/still/file"
ln -s ../empty-file "$tree/usr/short-link"
ln -s "/$(printf 'x%.0s' $(seq 1 120))/target" "$tree/usr/long-link"
ln "$tree/usr/lib/odd" "$tree/usr/hard-odd"
for i in $(seq 1 40); do : >"$tree/usr/lib/name-number-$i"; done

# ext2 volumes of 1 MiB in several geometries.
n=0
for opts in "-b 1024" "-b 2048" "-b 4096" "-b 1024 -I 128" "-b 1024 -O ^filetype" "-b 1024 -r 0" \
            "-b 1024 -N 96 -g 256" "-b 1024 -O ^dir_index,^resize_inode -m 0"; do
  n=$((n + 1))
  img=$work/ext2-$n.img
  if [ "$opts" = "-b 1024 -r 0" ]; then
    # Revision 0 takes no -d: an empty old-style volume.
    # shellcheck disable=SC2086
    mke2fs -q -F -t ext2 $opts "$img" 1024 >/dev/null 2>&1 || continue
  else
    # shellcheck disable=SC2086
    mke2fs -q -F -t ext2 $opts -d "$tree" "$img" 1024 >/dev/null
  fi
  trim "$img" "$out/fuzz_ext2_read/mke2fs-$n"
  cp "$out/fuzz_ext2_read/mke2fs-$n" "$out/fuzz_ext2_write/mke2fs-$n"
done

# FAT32 volumes as mkfs.fat and mtools make them (mtools wants the 65525
# clusters of a real FAT32), then compacted: the FATs cut to the clusters in
# use and the data area moved up behind them, so a seed stays small. The
# reader takes any cluster count, and cluster numbers keep their meaning.
compact_fat() { # IMAGE DEST
  python3 - "$1" "$2" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read()
reserved, = struct.unpack_from('<H', img, 14)
spc = img[13]
fats = img[16]
spf, = struct.unpack_from('<I', img, 36)
fat = img[reserved * 512:(reserved + spf) * 512]
entries = [struct.unpack_from('<I', fat, 4 * i)[0] & 0x0FFFFFFF for i in range(len(fat) // 4)]
used = max(i for i, e in enumerate(entries) if e) + 1
new_spf = (used * 4 + 511) // 512
data = (reserved + fats * spf) * 512
clusters = img[data:data + (used - 2) * spc * 512]
boot = bytearray(img[:reserved * 512])
for copy in (0, 6 * 512):  # the boot sector and its backup
    struct.pack_into('<I', boot, copy + 36, new_spf)
    struct.pack_into('<I', boot, copy + 32, reserved + fats * new_spf + (used - 2) * spc)
out = bytes(boot) + fat[:new_spf * 512] * fats + clusters
open(sys.argv[2], 'wb').write(out.rstrip(b'\0'))
PY
}
fatfiles() {
  local img=$1
  mmd -i "$img" ::/iPod_Control
  mmd -i "$img" ::/iPod_Control/Device ::/DIR
  mmd -i "$img" ::/DIR/SUB
  printf 'ModelNumStr: M9282\nboardHwSwInterfaceRev: 0x00060005\nbuildID: 0x06108000\n' >"$work/SysInfo"
  mcopy -i "$img" "$work/SysInfo" ::/iPod_Control/Device/SysInfo
  printf 'read me\n' >"$work/README.TXT"
  mcopy -i "$img" "$work/README.TXT" ::/README.TXT
  : >"$work/EMPTY.TXT"
  mcopy -i "$img" "$work/EMPTY.TXT" ::/DIR/EMPTY.TXT
  noise 9000 4 >"$work/DEEP.BIN"
  mcopy -i "$img" "$work/DEEP.BIN" ::/DIR/SUB/DEEP.BIN
  noise 30000 5 >"$work/BIG.BIN"
  mcopy -i "$img" "$work/BIG.BIN" ::/BIG.BIN
}
for spc in 1 2 8; do
  img=$work/fat-$spc.img
  mkfs.fat -F 32 -s "$spc" -C "$img" $((34 * 1024 * spc)) >/dev/null
  fatfiles "$img"
  fsck.fat -n "$img" >/dev/null
  compact_fat "$img" "$out/fuzz_fat32/mkfs.fat-s$spc"
  rm -f "$img"
done

# iPod images: their MBRs, firmware partitions and music volumes.
# Entry 1 (firmware) and 2 (music) from sfdisk, not from the code under test.
entry() { # IMAGE N -> "start size"
  sfdisk -d "$1" | sed -n "s/.*[^0-9]$2 : start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p"
}
for pod in "1 70 2" "5 80 2" "7 100 3" "11 70 2"; do
  set -- $pod
  gen=$1 disk=$2 fw=$3
  img=$work/pod-$gen.img
  "$podtool" make-image "$img" --generation "$gen" --disk-mb "$disk" --firmware-mb "$fw" >/dev/null
  sectors=$((disk * 2048))
  # The MBR, then the disk size and the parameters of one carving (entry 2 into 3).
  { head -c 512 "$img"
    python3 -c "import struct,sys; sys.stdout.buffer.write(struct.pack('<IBBBBI', $sectors, 2, 3, 2, 0, 40000))"
  } >"$out/fuzz_mbr/make-image-g$gen"
  read -r fstart fsize < <(entry "$img" 1)
  { printf "\\x$(printf %02x "$gen")"
    dd if="$img" bs=512 skip="$fstart" count="$fsize" status=none
  } >"$work/fw-$gen.bin"
  trim "$work/fw-$gen.bin" "$out/fuzz_firmware/make-image-g$gen"
  read -r mstart msize < <(entry "$img" 2)
  dd if="$img" bs=512 skip="$mstart" count="$msize" status=none >"$work/music-$gen.bin"
  compact_fat "$work/music-$gen.bin" "$out/fuzz_fat32/make-image-g$gen"
  rm -f "$work/music-$gen.bin"
  rm -f "$img"
done

# MBRs sfdisk writes: overlaps, one past the disk, the iPod text on a plain table.
mbr() { # NAME DISKSECTORS SFDISK-SCRIPT
  local img=$work/mbr.img
  rm -f "$img"
  truncate -s $(($2 * 512)) "$img"
  printf '%b' "$3" | sfdisk -q --no-reread --no-tell-kernel "$img" >/dev/null 2>&1 || true
  { head -c 512 "$img"
    python3 -c "import struct,sys; sys.stdout.buffer.write(struct.pack('<IBBBBI', $2, 1, 3, 2, 0, 16065))"
  } >"$out/fuzz_mbr/sfdisk-$1"
}
mbr plain 200000 'label: dos\nstart=63, size=2000, type=0\nstart=2063, size=100000, type=b\n'
mbr linux 200000 'label: dos\nstart=63, size=2000, type=0\nstart=2063, size=100000, type=b\nstart=102063, size=50000, type=83\n'
mbr four 300000 'label: dos\n,10000,b\n,10000,83\n,10000,83\n,10000,c\n'
python3 - "$out/fuzz_mbr/sfdisk-linux" <<'PY'
import sys
path = sys.argv[1]
d = bytearray(open(path, 'rb').read())
d[430:440] = b'Apple iPod'
open(path + '-ipod', 'wb').write(d)
PY

# Firmware partitions the library writes for each layout, from small images.
noise 5000 6 >"$work/osos.bin"
noise 3000 7 >"$work/rsrc.bin"
printf '\xfe\x1f\x00\xea' >"$work/kernel.bin"; noise 2000 8 >>"$work/kernel.bin"
for gen in 1 4 5 7 11; do
  if "$podtool" fw edit --generation "$gen" --load-raw "$work/osos.bin=osos" --load-raw "$work/rsrc.bin=rsrc" \
       --write "$work/small-$gen.fw" >/dev/null 2>&1; then
    { printf "\\x$(printf %02x "$gen")"; cat "$work/small-$gen.fw"; } >"$out/fuzz_firmware/fw-edit-g$gen"
  fi
  if "$podtool" fw edit --generation "$gen" --load-raw "$work/osos.bin=osos0" --load-raw "$work/kernel.bin=osos1" \
       --load-raw "$work/rsrc.bin=osos@" --load-raw "$work/rsrc.bin=rsrc" --write "$work/loader-$gen.fw" >/dev/null 2>&1; then
    { printf "\\x$(printf %02x "$gen")"; cat "$work/loader-$gen.fw"; } >"$out/fuzz_firmware/fw-edit-loader-g$gen"
  fi
done

# SysInfo texts and inquiry answers.
s=$out/fuzz_sysinfo
printf 'ModelNumStr: M9282\nboardHwSwInterfaceRev: 0x00060005\n' >"$s/sysinfo-hex"
printf 'pszSerialNumber: X\n   boardHwSwInterfaceRev:  393221\n' >"$s/sysinfo-decimal"
printf 'boardHwSwInterfaceRev: 0777\nboardHwSwInterfaceRev: 0x1\n' >"$s/sysinfo-octal-twice"
printf 'boardHwSwInterfaceRev: 0xFFFFFFFFFFFF\n' >"$s/sysinfo-wide"
printf '<?xml version="1.0"?><dict><key>UpdaterFamilyID</key><integer>6</integer></dict>' >"$s/inquiry-6"
printf 'UpdaterFamilyID 11 UpdaterFamilyID 3' >"$s/inquiry-twice"

# Archives: GNU tar in each of its formats, Python tarfile in its three.
src=$work/src
mkdir -p "$src/dir/sub" "$src/empty"
printf 'x' >"$src/dir/one"
noise 513 9 >"$src/dir/sub/block-513"
noise 4000 10 >"$src/dir/four-k"
ln -s ../dir/one "$src/dir/rel-link"
ln -s /nowhere "$src/dangling"
ln "$src/dir/one" "$src/dir/hard-one"
long=$src/$(printf 'd%.0s' $(seq 1 60))
mkdir -p "$long"
printf 'long\n' >"$long/$(printf 'f%.0s' $(seq 1 110))"
for fmt in gnu oldgnu posix; do
  tar --format=$fmt -C "$src" -cf "$out/fuzz_tar/gnu-tar-$fmt" .
done
# ustar and v7 cannot store the long names.
for fmt in ustar v7; do
  tar --format=$fmt -C "$src" --exclude='./ddd*' -cf "$out/fuzz_tar/gnu-tar-$fmt" .
done
python3 - "$out/fuzz_tar" <<'PY'
import io, sys, tarfile
out = sys.argv[1]
def add(t, name, kind, data=b'', **kw):
    i = tarfile.TarInfo(name)
    i.type = kind
    for k, v in kw.items():
        setattr(i, k, v)
    i.size = len(data) if kind == tarfile.REGTYPE else 0
    t.addfile(i, io.BytesIO(data) if data else None)
for fmt, tag in ((tarfile.PAX_FORMAT, 'pax'), (tarfile.GNU_FORMAT, 'gnu'), (tarfile.USTAR_FORMAT, 'ustar')):
    with tarfile.open('%s/tarfile-%s' % (out, tag), 'w', format=fmt) as t:
        add(t, 'usr', tarfile.DIRTYPE, mode=0o755)
        add(t, 'usr/bin/tool', tarfile.REGTYPE, b'#!/bin/sh\necho hi\n', mode=0o755, uid=1000, gid=100)
        add(t, 'usr/lib/odd', tarfile.REGTYPE, bytes(range(256)) * 3)
        add(t, 'usr/bin/link', tarfile.SYMTYPE, linkname='tool')
        add(t, 'usr/bin/hard', tarfile.LNKTYPE, linkname='usr/bin/tool')
        add(t, 'dev/fifo', tarfile.FIFOTYPE)
        add(t, 'dev/null', tarfile.CHRTYPE, devmajor=1, devminor=3)
        if fmt != tarfile.USTAR_FORMAT:
            add(t, 'usr/share/' + 'n' * 150, tarfile.REGTYPE, b'long name')
            add(t, 'usr/share/long-link', tarfile.SYMTYPE, linkname='t' * 140)
# What an extraction must keep inside its destination.
with tarfile.open(out + '/tarfile-hostile', 'w', format=tarfile.PAX_FORMAT) as t:
    add(t, '../outside', tarfile.REGTYPE, b'x')
    add(t, 'up', tarfile.SYMTYPE, linkname='/etc')
    add(t, 'up/passwd', tarfile.REGTYPE, b'root::0:0::/:/bin/sh\n')
    add(t, 'escape/x', tarfile.REGTYPE, b'y')
    add(t, 'hard-out', tarfile.LNKTYPE, linkname='../../etc/shadow')
    add(t, 'dir', tarfile.DIRTYPE)
    add(t, 'dir', tarfile.REGTYPE, b'file over dir')
PY

# gzip streams: the archives compressed at both ends of the scale, two
# members one after the other, an empty one, and plain bytes passing through.
g=$out/fuzz_gzip
gzip -1 -c "$out/fuzz_tar/gnu-tar-ustar" >"$g/tar-gz-1"
gzip -9 -c "$out/fuzz_tar/tarfile-pax" >"$g/tar-gz-9"
{ printf 'first\n' | gzip -c; printf 'second\n' | gzip -c; } >"$g/two-members"
: | gzip -c >"$g/empty"
printf 'not compressed at all\n' >"$g/plain"
head -c 3000 "$g/tar-gz-9" >"$g/truncated"

# Package lists, one line of each kind and every keyword.
cat >"$out/fuzz_package_line/list" <<'LIST'
# a sample list
version 3
installer 2.31
[category] base : "Base system"
select userland
deselect tools
<< http://127.0.0.1/more.list >>
<< extra.list >>
[kernel] linux 2.6.demo : "The kernel" at linux.bin category base default yes size 123456
[loader] loader1 1.0 : "First loader" at loader1.bin default yes loadreq loader1 supports 1234567
[loader] loader2 2.0 : "Second loader" at loader2.bin loadreq loader2 supports 5-7
[archive] userland 1.0 : "Userland" at http://127.0.0.1/userland.tar.gz to / requires shell provides base
[file] conf 0.1 : "A file" at conf.txt to /etc/conf file inner/path unsupported selected yes
[archive] tools YYYYMMDD-NNN.CVS : "" at x.tar.gz requires userland requires ash size 0 loadreq loader1apple
[archive]tight 1.0:"tight"at t.tgz
[archive] bad.name 1.0 : "bad" at x
[script] other 1.0 : "unknown type" at x
LIST
printf 'version 2\ninstaller 9.9\n[category] k : "K" more\n' >"$out/fuzz_package_line/odd-versions"

p=$out/fuzz_packing_list
printf 'Version 1.0\n/usr/bin/tool\n/etc/tool.conf\n' >"$p/plain"
printf 'Version 2.0-rc1\n' >"$p/version-only"
printf 'Version 1.0\n/a\n/b\n/c' >"$p/no-final-newline"
printf 'version 1.0\r\n/a\r\n\n\n/b\n' >"$p/odd-lines"
: >"$p/empty"

for d in "$out"/*; do
  echo "make-corpus: $(basename "$d"): $(ls "$d" | wc -l) seeds"
done
