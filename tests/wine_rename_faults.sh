#!/usr/bin/env bash
# The Windows save when the system's renames fail, staged for real: the Wine
# server, which makes every rename of the Wine processes it serves, runs under
# strace with rename(2) failing. Each case says what the user must get, and
# the output's inode tells a replacement (a new file took the name) from a
# write in place (the same file, rewritten):
#
#   refused by permission (EACCES, every rename)  -> written in place, exit 0
#   held for a moment (ETXTBSY, the first rename: Wine's sharing violation)
#                                                 -> replaced after a retry, exit 0
#   held throughout (ETXTBSY, every rename)       -> written in place after the wait
#   failed (EIO, every rename)                    -> the old file kept, exit 1
#
# Nothing is ever left beside the output.
#
#   wine_rename_faults.sh WINE PAIRSWAP.EXE     (WINEPREFIX set by the caller)
set -u
wine=$1
exe=$2
# shellcheck source=tests/wine_server.sh
. "$(dirname "$0")/wine_server.sh"

# The image of in: 12 34 56 78 becomes 34 12 78 56, then 0xFF to 524288 bytes.
printf '\x12\x34\x56\x78' > "$work/in"
{ printf '\x34\x12\x78\x56'; head -c $((524288 - 4)) /dev/zero | tr '\0' '\377'; } > "$work/image"
# The old output is longer than the image, so that a write in place needs no
# room reserved (Wine cannot reserve it).
head -c 600000 /dev/urandom > "$work/old"

failed=0
# name|errno|when|expected: replaced, in-place or kept
cases="permission|EACCES|1+|in-place
moment|ETXTBSY|1|replaced
throughout|ETXTBSY|1+|in-place
failure|EIO|1+|kept"
while IFS='|' read -r name errno when expected; do
  case_dir=$work/$name
  mkdir "$case_dir"
  cp "$work/in" "$case_dir/in"
  cp "$work/old" "$case_dir/out"
  inode=$(stat -c %i "$case_dir/out")
  trace=$work/trace-$name
  start_traced_server -f -qq -o "$trace" -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:error=$errno:when=$when
  (cd "$case_dir" && "$wine" "$exe" in out >"$work/err-$name" 2>&1)
  status=$?
  stop_server
  names=$(cd "$case_dir" && ls -A | tr '\n' ' ')
  if cmp -s "$case_dir/out" "$work/image"; then content=new; elif cmp -s "$case_dir/out" "$work/old"; then
    content=old; else content=damaged; fi
  same_file=$([ "$(stat -c %i "$case_dir/out")" = "$inode" ] && echo yes || echo no)
  tries=$(grep -c "rename.*$case_dir/out\"" "$trace")
  case $expected in
    replaced) want="0 new no" ;;
    in-place) want="0 new yes" ;;
    kept) want="1 old yes" ;;
  esac
  got="$status $content $same_file"
  if ! grep "rename.*$case_dir/out\"" "$trace" | grep -q INJECTED; then
    echo "$name: the tool's rename was not made to fail; the case proves nothing"; failed=1
  elif [ "$names" != "in out " ]; then
    echo "$name: left beside the output: $names"; failed=1
  elif [ "$got" != "$want" ]; then
    echo "$name: expected $expected (exit, content, same file: $want), got $got after $tries renames: $(cat "$work/err-$name")"
    failed=1
  elif [ "$expected" = replaced ] && [ "$tries" -lt 2 ]; then
    echo "$name: replaced without a retry"; failed=1
  else
    echo "$name: $expected as expected, after $tries renames; $(cat "$work/err-$name")"
  fi
done <<<"$cases"
[ $failed = 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $failed
