#!/usr/bin/env bash
# The folder is flushed after the rename, for every form of the output's
# path: a new output, an existing one (which the tool names by its real name,
# in \\?\ form), one typed with \\?\, and one deeper than 260 characters.
# The Wine server makes the renames and each Wine process its own fsyncs:
# both run under strace, writing to one trace, and in it the folder's fsync
# must come after the rename onto the output.
#
#   wine_folder_flush.sh WINE PAIRSWAP.EXE     (WINEPREFIX set by the caller)
set -u
wine=$1
exe=$2
# shellcheck source=tests/wine_server.sh
. "$(dirname "$0")/wine_server.sh"

# Wine reaches the Unix file system through drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

printf '\x12\x34\x56\x78' > "$work/in"
deep=$work/deep/$(printf 'a%.0s' $(seq 100))/$(printf 'b%.0s' $(seq 100))/$(printf 'c%.0s' $(seq 100))
mkdir -p "$deep"

# One server for every case, under strace from its start; each Wine process
# under an strace of its own (its main thread makes the calls), into one
# trace.
trace=$work/trace
start_traced_server -f -qq -y -A -o "$trace" -e trace=rename,renameat,renameat2,fsync,fdatasync

failed=0
# name|folder|the output as typed, in the scratch folder
cases="new|$work/new|new\\out
existing|$work/existing|existing\\out
prefixed|$work/prefixed|\\\\?\\$(windows_path "$work/prefixed")\\out
deep|$deep|$(windows_path "$deep")\\out"
while IFS='|' read -r name folder typed; do
  mkdir -p "$folder"
  [ "$name" = new ] || head -c 1000 /dev/urandom > "$folder/out"
  (cd "$work" && strace -qq -y -A -o "$trace" -e trace=fsync,fdatasync "$wine" "$exe" in "$typed" \
    >"$work/err-$name" 2>&1)
  status=$?
  # The line of the rename onto the output, and of the first fsync of the
  # folder after it.
  renamed=$(grep -n "rename[a-z0-9]*(.*$folder/out\")" "$trace" | tail -1 | cut -d: -f1)
  flushed=$(awk -v after="${renamed:-0}" -v folder="<$folder>)" \
    'NR > after && /fsync\(|fdatasync\(/ && index($0, folder) { print NR; exit }' "$trace")
  if [ $status != 0 ]; then
    echo "$name: exit $status: $(cat "$work/err-$name")"; failed=1
  elif [ -z "$renamed" ]; then
    echo "$name: no rename onto the output was traced"; failed=1
  elif [ -z "$flushed" ]; then
    echo "$name: the folder was not flushed after the rename"; failed=1
  else
    echo "$name: renamed, then the folder flushed ($typed)"
  fi
done <<<"$cases"
[ $failed = 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $failed
