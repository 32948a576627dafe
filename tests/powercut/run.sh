#!/usr/bin/env bash
# Power cuts at every block write, on one Debian release's own kernel.
#
# Boots that kernel under qemu with one disk per file system, each recording
# every write and flush in a log (qemu's blklogwrites driver). The guest runs
# the tool once for each way of saving and marks each run's start and exit on
# the disk. Then every crash state the log allows (a cut after every write
# and flush, one write lost in each flush window, each run's largest write
# torn) is laid onto a copy of the starting disk and mounted as after a power
# cut: ext4, XFS and Btrfs on this machine (loop devices), FAT32, exFAT, NTFS
# and F2FS by the same kernel's own drivers in a second boot, which reports
# each file's name, size and SHA-256. Each is checked: before a run the old
# file; during it the old file or the whole new image, at most one temporary
# name beside it; after exit 0 the new image and nothing else.
#
# usage: run.sh PAIRSWAP POWERCUT_REPLAY WORK_DIR RELEASE FILE_SYSTEM...
#   RELEASE: bookworm (Debian 12) or trixie (Debian 13)
#   FILE_SYSTEM: ext4 xfs btrfs vfat exfat ntfs3 f2fs (as the kernel names them)
# POWERCUT_ACCEL=kvm boots under KVM instead of emulation.
# Exit 0: passed; 1: failed; 77: skipped (no root or loop devices).
set -euo pipefail
tool=$(realpath "$1")
replay=$(realpath "$2")
work=$3
release=$4
shift 4
file_systems=("$@")
here=$(cd "$(dirname "$0")" && pwd)
start_time=$SECONDS

skip() { echo "SKIPPED: $*"; exit 77; }
die() { echo "powercut: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || skip "needs root, to mount the crash images"
[ -c /dev/loop-control ] || skip "needs loop devices, to mount the crash images"
case $release in bookworm | trixie) ;; *) die "no such release: $release (bookworm or trixie)" ;; esac
[ ${#file_systems[@]} -gt 0 ] || die "no file system named"
declare -A mkfs=([ext4]=mkfs.ext4 [xfs]=mkfs.xfs [btrfs]=mkfs.btrfs [vfat]=mkfs.vfat [exfat]=mkfs.exfat
  [ntfs3]=mkfs.ntfs [f2fs]=mkfs.f2fs)
needed=(qemu-system-x86_64 busybox cpio xz btrfs apt-get dpkg-deb sha256sum strings)
# What this test found of each file system, as the save and durable_test
# count on it: a file system is cut only with its line there.
findings="$here/behaviours.txt"
for fs in "${file_systems[@]}"; do
  [ -n "${mkfs[$fs]:-}" ] || die "no such file system: $fs"
  grep -q "^$fs " "$findings" || die "no finding of $fs in $findings"
  needed+=("${mkfs[$fs]}")
done
for command in "${needed[@]}"; do
  command -v "$command" >/dev/null || die "$command is missing (see .ci/run for the packages)"
done
busybox=$(command -v busybox)
if ldd "$busybox" >/dev/null 2>&1; then die "$busybox is not static: install busybox-static"; fi

mkdir -p "$work"
work=$(realpath "$work")
image_size=524288
# shellcheck source=kernel.sh
. "$here/kernel.sh"
# shellcheck source=list_state.sh
. "$here/list_state.sh"

# ---- The guest: the release's kernel, never installed on this machine -----
fetch_kernel "$release" "$work/kernel" virtio_pci virtio_blk crc32c_generic crc32_generic loop nls_cp437 nls_ascii \
  nls_utf8 \
  "${file_systems[@]}"
for fs in "${file_systems[@]}"; do
  [ -n "${queued[$fs]:-}" ] || grep -q "/$fs.ko$" "$modules/modules.builtin" ||
    die "$(basename "$vmlinuz") has no $fs driver"
done
host_judged() { case $1 in ext4 | xfs | btrfs) true ;; *) false ;; esac; }

# ---- The data: each case's input and old file; the images it must give ----
data=$work/data
rm -rf "$data"
mkdir -p "$data"
expected_image() {  # input, image: the bytes of each 16-bit word swapped, 0xFF up to 512 KiB
  local size
  size=$(stat -c %s "$1")
  { dd if="$1" conv=swab status=none; head -c $((image_size - size)) /dev/zero | tr '\0' '\377'; } > "$2"
}
for case in replace new one inplace; do
  head -c 8192 /dev/urandom > "$data/$case.in"
  expected_image "$data/$case.in" "$data/$case.new"
done
# An image from an earlier conversion of a whole 512 KiB input: it differs
# from the new image in every block, so a torn write shows as a mix.
for case in replace inplace; do
  head -c "$image_size" /dev/urandom > "$data/$case.earlier"
  expected_image "$data/$case.earlier" "$data/$case.old"
done
cp "$data/one.in" "$data/one.old"
sum() { if [ -f "$1" ]; then sha256sum < "$1" | cut -d' ' -f1; else echo -; fi; }
for case in replace new one inplace; do
  echo "$case $(sum "$data/$case.old") $(sum "$data/$case.new") $(sum "$data/$case.in")"
done > "$data/expected"

# ---- The initramfs: one for both boots -------------------------------------
initramfs=$work/initramfs
rm -rf "$initramfs"
mkdir -p "$initramfs"/{bin,etc,proc,sys,dev,mnt,data,tmp,lib/modules}
cp "$busybox" "$initramfs/bin/busybox"
cp "$here/guest_init.sh" "$initramfs/init"
chmod 755 "$initramfs/init"
cp "$here/list_state.sh" "$initramfs/etc/"
cp "$tool" "$initramfs/bin/pairswap"
for library in $(ldd "$tool" | grep -o '/[^ ]*'); do  # the host's C library is the guest's too
  mkdir -p "$initramfs$(dirname "$library")"
  cp -L "$library" "$initramfs$library"
done
for name in "${load_order[@]}"; do
  module_bytes "$name" > "$initramfs/lib/modules/$name.ko"
done
printf '%s\n' "${load_order[@]}" > "$initramfs/etc/modules.load"
for case in replace new one inplace; do cp "$data/$case.in" "$initramfs/data/"; done
cp "$data/replace.old" "$data/inplace.old" "$initramfs/data/"

# ---- The disks: a file system, then 1 MiB of marker area -------------------
# As small as each file system allows (MiB): XFS's least is 300, Btrfs's
# 114, F2FS's about 38.
declare -A fs_size=([ext4]=16 [xfs]=300 [btrfs]=128 [vfat]=64 [exfat]=16 [ntfs3]=16 [f2fs]=64)
make_fs() {  # type, image
  case $1 in
    ext4) mkfs.ext4 -q -F -b 4096 "$2" ;;
    xfs) mkfs.xfs -q -f "$2" ;;
    btrfs) mkfs.btrfs -q -f "$2" ;;
    vfat) mkfs.vfat -F 32 "$2" ;;
    exfat) mkfs.exfat "$2" ;;
    ntfs3) mkfs.ntfs -q -F -f "$2" ;;
    f2fs) mkfs.f2fs -q -f "$2" ;;
  esac >"$work/mkfs.log" 2>&1 || { cat "$work/mkfs.log"; die "cannot make $1"; }
}
disks=$work/disks
rm -rf "$disks"
mkdir -p "$disks"
: > "$initramfs/etc/disks"
letters=(a b c d e f g h i j k l m n o p)
qemu_disks=()
for index in "${!file_systems[@]}"; do
  fs=${file_systems[$index]}
  size=$((fs_size[$fs] * 1024 * 1024))
  truncate -s "$size" "$disks/$fs.img"
  make_fs "$fs" "$disks/$fs.img"
  truncate -s $((size + 1024 * 1024)) "$disks/$fs.img"
  cp --sparse=always "$disks/$fs.img" "$disks/$fs.base"
  : > "$disks/$fs.log"
  echo "vd${letters[$index]} $fs $((size / 512))" >> "$initramfs/etc/disks"
  qemu_disks+=(-blockdev "driver=file,node-name=$fs-disk,filename=$disks/$fs.img"
    -blockdev "driver=file,node-name=$fs-log,filename=$disks/$fs.log"
    -blockdev "driver=blklogwrites,node-name=$fs,file=$fs-disk,log=$fs-log"
    -device "virtio-blk-pci,drive=$fs")
done
(cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/save.cpio.gz"

# ---- A boot --------------------------------------------------------------
# Emulated (TCG), as CI runs it (no_timer_check: a busy host makes the
# emulated timer look broken to the kernel). POWERCUT_ACCEL=kvm takes KVM instead where
# it works (nested KVM may hang with no message).
accel=${POWERCUT_ACCEL:-tcg}
boot() {  # mode, initramfs, seconds, qemu's disk options...
  local mode=$1 initrd=$2 seconds=$3 started=$SECONDS
  shift 3
  timeout "$seconds" qemu-system-x86_64 -machine "q35,accel=$accel" -m 768 -smp 1 -nodefaults -no-reboot \
    -display none -monitor none -serial "file:$work/$mode.console" -kernel "$vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 panic=-1 quiet loglevel=4 no_timer_check powercut=$mode" "$@" 2>"$work/$mode.qemu-err" ||
    { cat "$work/$mode.qemu-err"; die "qemu failed; see $work/$mode.console"; }
  grep '^guest: ' "$work/$mode.console" || true
  grep -q '^guest: done' "$work/$mode.console" || die "the guest did not finish; see $work/$mode.console"
  if grep -q '^guest: cannot' "$work/$mode.console"; then die "the guest failed; see $work/$mode.console"; fi
  echo "guest ($mode): $(basename "$vmlinuz"), $accel, $((SECONDS - started)) s"
}
boot save "$work/save.cpio.gz" 300 "${qemu_disks[@]}"

# ---- Every crash state -----------------------------------------------------
. "$here/crash_mount.sh"
check_start=$SECONDS
plan=$work/plan
listing=$work/listing
: > "$plan"
: > "$listing"
judge_disks=()
: > "$initramfs/etc/states"
for fs in "${file_systems[@]}"; do
  marker=$(awk -v fs="$fs" '$2 == fs { print $3 }' "$initramfs/etc/disks")
  # The whole log laid onto the starting disk must give the disk qemu left.
  crash=$work/crash-$fs-all.img
  "$replay" make "$disks/$fs.log" "$disks/$fs.base" "$crash" all - 0
  cmp -s "$crash" "$disks/$fs.img" || die "$fs: the replayed log does not give the disk the guest left"
  rm "$crash"
  judge=host
  host_judged "$fs" || { judge=guest; states_disk "$fs"; }
  number=0
  while read -r kind applied lost torn phases; do
    id=$fs-$((number += 1))
    echo "$fs $id $judge $kind $applied $lost $torn $phases" >> "$plan"
    crash=$work/crash-$id.img  # a new file each time: no page of an earlier one
    "$replay" make "$disks/$fs.log" "$disks/$fs.base" "$crash" "$applied" "$lost" "$torn"
    if [ $judge = host ]; then judge_on_host "$fs" "$id"; else lay_state "$fs" "$id"; fi
    rm -f "$crash"
  done < <("$replay" plan "$disks/$fs.log" "$marker")
done
if [ ${#judge_disks[@]} -gt 0 ]; then
  echo "$judged_letter" > "$initramfs/etc/result-disk"
  truncate -s 64M "$work/result.img"
  (cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/judge.cpio.gz"
  boot judge "$work/judge.cpio.gz" 1200 "${judge_disks[@]}" \
    -drive "file=$work/result.img,format=raw,if=virtio,cache=unsafe"
  tr -d '\0' < "$work/result.img" >> "$listing"
  rm -f "$work/result.img" "$disks"/*.states
fi
results=$work/results.txt
awk -v image_size=$image_size -f "$here/verdict.awk" "$data/expected" "$plan" "$listing" > "$results"
echo "crash states made and checked in $((SECONDS - check_start)) s"

. "$here/report.sh"
