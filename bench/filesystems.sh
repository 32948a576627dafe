#!/usr/bin/env bash
# What a save costs on each file system this machine can mount: ext4, XFS
# and Btrfs, each on a loop image of its own. For pairswap and the C
# baseline (which names its new file before it flushes it, the same on
# every file system): the flushes one save makes (fsync, fdatasync, syncfs,
# counted by strace) and the median wall-time ratio of alternating rounds in
# the two-file form, on a 300 KB input. Needs root and loop devices; says so
# and does nothing elsewhere.
#
#   bench/filesystems.sh PAIRSWAP BASELINE    # compare.sh calls it
set -euo pipefail
pairswap=$(realpath "$1")
baseline=$(realpath "$2")
if [ "$(id -u)" != 0 ] || [ ! -c /dev/loop-control ]; then
  echo "file systems: not measured (needs root and loop devices)"
  exit 0
fi
for tool in strace hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "file systems: not measured ($tool is missing)"; exit 0; }
done

work=$(mktemp -d)
mounts=()
cleanup() {
  for mount in "${mounts[@]}"; do umount "$mount" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
head -c 300000 /dev/urandom > "$work/in"

flushes() {  # the flushes of one save, as strace counts them
  strace -f -qq -e trace=fsync,fdatasync,syncfs -o "$work/flushes.log" "$@" >/dev/null
  grep -c -E '^[0-9]+ +(fsync|fdatasync|syncfs)\(' "$work/flushes.log" || true
}

rows=()
for fs in ext4 xfs btrfs; do
  command -v "mkfs.$fs" >/dev/null || { rows+=("$fs|-|-|-|mkfs.$fs is missing"); continue; }
  image=$work/$fs.img mnt=$work/$fs
  truncate -s 320M "$image"
  "mkfs.$fs" -q "$image" >/dev/null 2>&1 || "mkfs.$fs" -f "$image" >/dev/null
  mkdir "$mnt"
  mount -o loop "$image" "$mnt"
  mounts+=("$mnt")
  cp "$work/in" "$mnt/in"
  "$pairswap" "$mnt/in" "$mnt/out_p"
  cp "$mnt/out_p" "$mnt/out_b"
  mine=$(flushes "$pairswap" "$mnt/in" "$mnt/out_p")
  theirs=$(flushes "$baseline" "$mnt/in" "$mnt/out_b")
  for round in $(seq "${ROUNDS:-5}"); do
    hyperfine -N --warmup 3 --runs "${RUNS:-30}" --export-json "$work/$fs-$round.json" \
      -n pairswap "$pairswap $mnt/in $mnt/out_p" -n baseline "$baseline $mnt/in $mnt/out_b" >/dev/null 2>&1
  done
  ratio=$(python3 - "$work/$fs"-*.json <<'PY'
import json, statistics, sys
ratios = []
for name in sys.argv[1:]:
    pair = {r["command"]: r["median"] for r in json.load(open(name))["results"]}
    ratios.append(pair["pairswap"] / pair["baseline"])
print(f"{statistics.median(ratios):.2f}x ({min(ratios):.2f}x to {max(ratios):.2f}x)")
PY
)
  rows+=("$fs|$mine|$theirs|$ratio|")
  umount "$mnt"
  mounts=("${mounts[@]:0:${#mounts[@]}-1}")
done

echo "| file system | pairswap's flushes | baseline's flushes | wall time vs baseline (median of rounds) | note |"
echo "| --- | --- | --- | --- | --- |"
for row in "${rows[@]}"; do
  IFS='|' read -r fs mine theirs ratio note <<<"$row"
  echo "| $fs | $mine | $theirs | $ratio | $note |"
done
