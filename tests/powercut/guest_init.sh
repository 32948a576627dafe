#!/bin/busybox sh
# The guest's first and only process. Loads the drivers, then by the kernel
# command line's powercut= either
#   save:  mounts each disk with the file system the host made on it, sets up
#          every case's files, runs the tool once for each case and marks each
#          run's start and exit in the disk's marker area (a direct write and a
#          flush, past the end of the file system);
#   judge: mounts each crash state that the host laid onto its disks, with
#          this kernel's own driver, and writes what it holds to the last disk;
# then powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

say() { echo "guest: $*"; }
for module in $(cat /etc/modules.load); do
  insmod "/lib/modules/$module.ko" || say "cannot load $module"
done
mode=$(sed -n 's/.*powercut=\([a-z]*\).*/\1/p' /proc/cmdline)

mark() {  # device, sector, text
  printf '%s\n' "$3" | dd of="/dev/$1" bs=512 seek="$2" count=1 iflag=fullblock \
    conv=sync,notrunc,fsync oflag=direct status=none || say "cannot mark $1: $3"
}

save() {
  # /etc/disks: DEVICE FILESYSTEM MARKER_SECTOR
  while read -r device fs marker; do
    root=/mnt/$device
    mkdir -p "$root"
    mount -t "$fs" "/dev/$device" "$root" || { say "cannot mount $device as $fs"; continue; }
    mkdir "$root/replace" "$root/new" "$root/one" "$root/inplace"
    cp /data/replace.in "$root/replace/in.bin"
    cp /data/replace.old "$root/replace/out.bin"
    cp /data/new.in "$root/new/in.bin"
    cp /data/one.in "$root/one/file.bin"
    cp /data/inplace.in "$root/inplace/in.bin"
    cp /data/inplace.old "$root/inplace/out.bin"
    mount --bind "$root/inplace/out.bin" "$root/inplace/out.bin" || say "cannot bind-mount on $device"
  done < /etc/disks
  sync

  while read -r device fs marker; do
    root=/mnt/$device
    slot=0
    for case in replace new one inplace; do
      mark "$device" $((marker + slot)) "start $case"
      if [ "$case" = one ]; then
        /bin/pairswap "$root/one/file.bin"
      else
        /bin/pairswap "$root/$case/in.bin" "$root/$case/out.bin"
      fi
      status=$?
      mark "$device" $((marker + slot + 1)) "exit $case $status"
      say "$fs $case exit $status"
      slot=$((slot + 2))
    done
  done < /etc/disks

  # What a later commit or unmount writes belongs to the log too: a loss that
  # lasts until then shows in the states before it.
  sleep 1
  sync
  while read -r device fs marker; do
    umount "/mnt/$device/inplace/out.bin"
    umount "/mnt/$device"
  done < /etc/disks
}

judge() {
  . /etc/list_state.sh
  mkdir -p /mnt/state
  : > /tmp/listing
  # /etc/states: DEVICE FILESYSTEM OFFSET ID, one crash state a line. Each is
  # mounted read-write where the driver allows it, as a user's system would.
  while read -r device fs offset id; do
    losetup -o "$offset" /dev/loop0 "/dev/$device" || { say "cannot set up state $id"; continue; }
    if mount -t "$fs" /dev/loop0 /mnt/state 2>/dev/null; then
      echo "$id mount rw" >> /tmp/listing
    elif mount -t "$fs" -o ro /dev/loop0 /mnt/state; then
      echo "$id mount ro" >> /tmp/listing
    else
      echo "$id mount none" >> /tmp/listing
    fi
    if grep -q ' /mnt/state ' /proc/mounts; then
      list_state "$id" /mnt/state >> /tmp/listing
      umount /mnt/state || say "cannot unmount state $id"
    fi
    blockdev --flushbufs /dev/loop0
    losetup -d /dev/loop0
  done < /etc/states
  dd if=/tmp/listing of="/dev/$(cat /etc/result-disk)" conv=fsync status=none || say "cannot write the results"
  say "judged $(wc -l < /etc/states) states"
}

case $mode in
  save) save ;;
  judge) judge ;;
  *) say "no powercut= mode" ;;
esac
say "done"
poweroff -f
