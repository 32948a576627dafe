# Sourced by run.sh: where each crash state ($crash, a disk image) is
# mounted. ext4, XFS and Btrfs on this machine, through a loop device;
# the others are laid onto a disk of states for the guest's own drivers.
# Either way what the mount holds is appended to $listing.

mnt=$work/mnt
loop=
mkdir -p "$mnt"
unmount_crash() {
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  if [ -n "$loop" ]; then
    # Every crash state of a Btrfs disk has the same id: the kernel must not
    # take the device of an earlier state for this one's.
    btrfs device scan --forget "$loop" >/dev/null 2>&1 || true
    losetup -d "$loop"
  fi
  loop=
}
trap unmount_crash EXIT
trap 'unmount_crash; exit 1' INT TERM

judge_on_host() {  # type, id
  local options=
  [ "$1" = xfs ] && options=-onouuid
  loop=$(losetup -f --show "$crash")
  if mount -t "$1" $options "$loop" "$mnt" >/dev/null 2>&1; then
    echo "$2 mount rw"
    list_state "$2" "$mnt"
  else
    echo "$2 mount none"
  fi >> "$listing"
  unmount_crash
}

# One disk of states for each file system the guest judges: state N at
# N times the disk's size, holes between.
declare -A states_letter=() states_count=()
next_letter=0
states_disk() {  # type
  states_letter[$1]=${letters[$next_letter]}
  states_count[$1]=0
  next_letter=$((next_letter + 1))
  judged_letter=vd${letters[$next_letter]}  # the results' disk comes last
  : > "$disks/$1.states"
  judge_disks+=(-drive "file=$disks/$1.states,format=raw,if=virtio,cache=unsafe")
}

lay_state() {  # type, id
  local slot=$((fs_size[$1] + 1)) number=${states_count[$1]}
  dd if="$crash" of="$disks/$1.states" bs=1M seek=$((number * slot)) conv=sparse,notrunc status=none
  echo "vd${states_letter[$1]} $1 $((number * slot * 1024 * 1024)) $2" >> "$initramfs/etc/states"
  states_count[$1]=$((number + 1))
}
