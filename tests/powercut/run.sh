#!/usr/bin/env bash
# Power cuts at every block write, on the kernel Debian 12 runs.
#
# Boots Debian's own kernel under qemu with one disk per file system (ext4,
# XFS, Btrfs, FAT32 through the kernel's vfat, exFAT through its exfat), each
# recording every write and flush in a log (qemu's blklogwrites driver). The
# guest runs the tool once for each way of saving and marks each run's start
# and exit on the disk. Then every crash state the log allows (a cut after
# every write and flush, one write lost in each flush window, each run's
# largest write torn) is laid onto a copy of the starting disk, mounted as
# after a power cut and checked: before a run the old file; during it the old
# file or the whole new image, at most one temporary name beside it; after
# exit 0 the new image and nothing else.
#
# usage: run.sh PAIRSWAP POWERCUT_REPLAY WORK_DIR
# POWERCUT_ACCEL=kvm boots under KVM instead of emulation.
# Exit 0: passed; 1: failed; 77: skipped (no root, loop devices or FUSE).
set -euo pipefail
tool=$(realpath "$1")
replay=$(realpath "$2")
work=$3
here=$(cd "$(dirname "$0")" && pwd)
start_time=$SECONDS

skip() { echo "SKIPPED: $*"; exit 77; }
die() { echo "powercut: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || skip "needs root, to mount the crash images"
[ -c /dev/loop-control ] || skip "needs loop devices, to mount the crash images"
[ -c /dev/fuse ] || skip "needs FUSE, to read the FAT32 and exFAT crash images"
for command in qemu-system-x86_64 busybox cpio mkfs.ext4 mkfs.xfs mkfs.btrfs mkfs.vfat mkfs.exfat \
  fusefat mount.exfat-fuse btrfs apt-get dpkg-deb; do
  command -v "$command" >/dev/null || die "$command is missing (see .ci/run for the packages)"
done
busybox=$(command -v busybox)
if ldd "$busybox" >/dev/null 2>&1; then die "$busybox is not static: install busybox-static"; fi

mkdir -p "$work"
work=$(realpath "$work")
image_size=524288

# ---- The guest: Debian 12's kernel, never installed on this machine --------
kernel=$work/kernel
if [ ! -f "$kernel/unpacked" ]; then
  package=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -1)
  [ -n "$package" ] || die "apt knows no linux-image-amd64: run apt-get update"
  rm -rf "$kernel"
  mkdir -p "$kernel"
  (cd "$kernel" && apt-get download -q "$package" >/dev/null 2>&1) || die "cannot download $package"
  dpkg-deb -x "$kernel"/linux-image-*.deb "$kernel/root"
  rm "$kernel"/linux-image-*.deb
  touch "$kernel/unpacked"
fi
vmlinuz=$(ls "$kernel"/root/boot/vmlinuz-*)
modules=$(ls -d "$kernel"/root/lib/modules/*)

# The drivers and what they depend on, in loading order.
declare -A module_path=()
while read -r path; do
  name=$(basename "$path" .ko)
  module_path[${name//-/_}]=$path
done < <(find "$modules/kernel" -name '*.ko')
load_order=()
declare -A queued=()
queue_module() {
  local name=${1//-/_} dependency
  [ -n "${queued[$name]:-}" ] && return
  [ -n "${module_path[$name]:-}" ] || return 0  # built into the kernel
  queued[$name]=1
  for dependency in $(strings -a "${module_path[$name]}" | sed -n 's/^depends=//p' | tr ',' ' '); do
    queue_module "$dependency"
  done
  load_order+=("$name")
}
for module in virtio_pci virtio_blk crc32c_generic ext4 xfs btrfs vfat nls_cp437 nls_ascii exfat nls_utf8; do
  queue_module "$module"
done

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

# ---- The initramfs ---------------------------------------------------------
initramfs=$work/initramfs
rm -rf "$initramfs"
mkdir -p "$initramfs"/{bin,etc,proc,sys,dev,mnt,data,lib/modules}
cp "$busybox" "$initramfs/bin/busybox"
cp "$here/guest_init.sh" "$initramfs/init"
chmod 755 "$initramfs/init"
cp "$tool" "$initramfs/bin/pairswap"
for library in $(ldd "$tool" | grep -o '/[^ ]*'); do  # the host's C library is the guest's too
  mkdir -p "$initramfs$(dirname "$library")"
  cp -L "$library" "$initramfs$library"
done
for name in "${load_order[@]}"; do
  cp "${module_path[$name]}" "$initramfs/lib/modules/$name.ko"
done
printf '%s\n' "${load_order[@]}" > "$initramfs/etc/modules.load"
for case in replace new one inplace; do cp "$data/$case.in" "$initramfs/data/"; done
cp "$data/replace.old" "$data/inplace.old" "$initramfs/data/"

# ---- The disks: a file system, then 1 MiB of marker area -------------------
file_systems=(ext4 xfs btrfs vfat exfat)
declare -A fs_size=([ext4]=64 [xfs]=300 [btrfs]=128 [vfat]=64 [exfat]=64)  # MiB; XFS's least is 300
make_fs() {  # type, image
  case $1 in
    ext4) mkfs.ext4 -q -F -b 4096 "$2" ;;
    xfs) mkfs.xfs -q -f "$2" ;;
    btrfs) mkfs.btrfs -q -f "$2" ;;
    vfat) mkfs.vfat -F 32 "$2" ;;
    exfat) mkfs.exfat "$2" ;;
  esac >/dev/null
}
disks=$work/disks
rm -rf "$disks"
mkdir -p "$disks"
: > "$initramfs/etc/disks"
qemu_disks=()
letters=(a b c d e f g h)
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
(cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initramfs.cpio.gz"

# ---- The guest's run -------------------------------------------------------
# Emulated (TCG), as CI runs it: one boot takes seconds. POWERCUT_ACCEL=kvm
# takes KVM instead where it works (nested KVM may hang with no message).
accel=${POWERCUT_ACCEL:-tcg}
boot_start=$SECONDS
timeout 300 qemu-system-x86_64 -machine "q35,accel=$accel" -m 768 -smp 1 -nodefaults -no-reboot \
  -display none -monitor none -serial "file:$work/console.log" \
  -kernel "$vmlinuz" -initrd "$work/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1 quiet loglevel=4" \
  "${qemu_disks[@]}" 2>"$work/qemu.err" || { cat "$work/qemu.err"; die "qemu failed; see $work/console.log"; }
grep '^guest: ' "$work/console.log" || true
grep -q '^guest: done' "$work/console.log" || die "the guest did not finish; see $work/console.log"
echo "guest: $(basename "$vmlinuz"), $accel, $((SECONDS - boot_start)) s"

# ---- Every crash state, mounted as after a power cut -----------------------
mnt=$work/mnt
crash=
loop=
mkdir -p "$mnt"
unmount_crash() {
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  if [ -n "$loop" ]; then
    # Every crash state of a Btrfs disk has the same id: the kernel must not
    # take the device of an earlier state for this one's.
    if [ "${fs:-}" = btrfs ]; then btrfs device scan --forget "$loop" >/dev/null 2>&1 || true; fi
    losetup -d "$loop"
  fi
  loop=
  rm -f "$crash"
}
trap unmount_crash EXIT

mount_crash() {  # type: mounts $crash at $mnt as this machine reads that file system
  loop=$(losetup -f --show "$crash")
  case $1 in
    ext4) mount -t ext4 "$loop" "$mnt" ;;
    xfs) mount -t xfs -o nouuid "$loop" "$mnt" ;;
    btrfs) mount -t btrfs "$loop" "$mnt" ;;
    vfat) fusefat -o ro "$loop" "$mnt" ;;  # this kernel has no vfat: the FUSE driver reads it
    exfat) mount.exfat-fuse -o ro "$loop" "$mnt" ;;  # nor exfat
  esac >/dev/null 2>&1
}

file_state() {  # file, old, new: what the file holds
  if [ ! -e "$1" ]; then echo absent
  elif cmp -s "$1" "$3"; then echo new
  elif cmp -s "$1" "$2"; then echo old
  elif [ ! -s "$1" ]; then echo empty
  elif [ "$(stat -c %s "$1")" = "$image_size" ]; then echo mixed
  else echo "$(stat -c %s "$1")-bytes"
  fi
}

# One word for a case's folder: the output's state, "+temp" for each
# temporary name beside it, "+NAME" for anything else.
case_state() {  # case
  local folder=$mnt/$1 output=out.bin state name
  [ "$1" = one ] && output=file.bin
  [ -d "$folder" ] || { echo no-folder; return; }
  state=$(file_state "$folder/$output" "$data/$1.old" "$data/$1.new")
  if [ "$1" != one ] && ! cmp -s "$folder/in.bin" "$data/$1.in"; then state+="+input-changed"; fi
  for name in $(ls -A "$folder"); do
    case $name in
      "$output" | in.bin) ;;
      .pairswap-??????) state+="+temp" ;;
      *) state+="+$name" ;;
    esac
  done
  echo "$state"
}

# What the manual promises, by where the run stood.
allowed() {  # case, phase, state
  local before=old
  [ "$1" = new ] && before=absent
  case $2 in
    before) [ "$3" = "$before" ] ;;
    during) [[ "$3" =~ ^($before|new)(\+temp)?$ ]] ;;
    exit:0) [ "$3" = new ] ;;
    *) false ;;
  esac
}

# A failure that the file system or the way of saving cannot avoid, as the
# manual says: FAT32 and exFAT keep no journal, so a cut during a save may
# leave what their drivers had written; a write in place is no replacement.
known_limit() {  # fs, case, phase
  [ "$3" = during ] && { [ "$2" = inplace ] || [ "$1" = vfat ] || [ "$1" = exfat ]; }
}

results=$work/results.txt
: > "$results"
check_start=$SECONDS
for fs in "${file_systems[@]}"; do
  marker=$(awk -v fs="$fs" '$2 == fs { print $3 }' "$initramfs/etc/disks")
  # The whole log laid onto the starting disk must give the disk qemu left.
  crash=$work/crash-$fs-all.img
  "$replay" make "$disks/$fs.log" "$disks/$fs.base" "$crash" all - 0
  cmp -s "$crash" "$disks/$fs.img" || die "$fs: the replayed log does not give the disk the guest left"
  rm "$crash"
  "$replay" plan "$disks/$fs.log" "$marker" > "$work/$fs.plan"
  while read -r kind applied lost torn phases; do
    crash=$work/crash-$fs-$kind-$applied-$lost-$torn.img  # a new file each time: no page of an earlier one
    "$replay" make "$disks/$fs.log" "$disks/$fs.base" "$crash" "$applied" "$lost" "$torn"
    mounted=yes
    mount_crash "$fs" || mounted=no
    for phase_of_case in $phases; do
      case=${phase_of_case%%=*}
      phase=${phase_of_case#*=}
      if [ "$mounted" = yes ]; then state=$(case_state "$case"); else state=unmountable; fi
      if allowed "$case" "$phase" "$state"; then verdict=ok
      elif known_limit "$fs" "$case" "$phase"; then verdict=limit
      else verdict=FAIL
      fi
      echo "$fs $case ${phase%%:*} $verdict $state $kind:$applied:$lost:$torn" >> "$results"
    done
    unmount_crash
  done < "$work/$fs.plan"
done
echo "crash states checked in $((SECONDS - check_start)) s"

# A run that left no mark, or no state after its exit, was not tested.
for fs in "${file_systems[@]}"; do
  for case in replace new one inplace; do
    for phase in during exit; do
      awk -v fs="$fs" -v c="$case" -v p="$phase" '$1 == fs && $2 == c && $3 == p { found = 1 } END { exit !found }' \
        "$results" || die "no crash state of $fs $case $phase: see $work/console.log"
    done
  done
done

# ---- The table -------------------------------------------------------------
echo
echo "file system, case, where the run stood: crash states (checks of that case), outcomes"
for fs in "${file_systems[@]}"; do
  for case in replace new one inplace; do
    for phase in before during exit; do
      outcomes=$(awk -v fs="$fs" -v c="$case" -v p="$phase" '$1 == fs && $2 == c && $3 == p { print $4 " " $5 }' \
        "$results" | sort | uniq -c | awk '{ printf "%s%s %s x%d", (NR > 1 ? ", " : ""), $2, $3, $1 }')
      total=$(awk -v fs="$fs" -v c="$case" -v p="$phase" '$1 == fs && $2 == c && $3 == p' "$results" | wc -l)
      [ "$total" = 0 ] || printf '%-6s %-8s %-7s %4d  %s\n' "$fs" "$case" "$phase" "$total" "$outcomes"
    done
  done
done
echo
echo "powercut: $(awk '$4 == "ok"' "$results" | wc -l) checks ok, $(awk '$4 == "limit"' "$results" | wc -l) known limits, $(awk '$4 == "FAIL"' "$results" | wc -l) failures, in $((SECONDS - start_time)) s"
if grep -q ' FAIL ' "$results"; then
  echo "failures (file system, case, phase, verdict, state, crash state KIND:APPLIED:LOST:TORN):"
  grep ' FAIL ' "$results" | head -40
  exit 1
fi
