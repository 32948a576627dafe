#!/usr/bin/env bash
# The Windows save when the system's renames fail, staged for real: the Wine
# server, which makes every rename of the Wine processes it serves, runs under
# strace with rename(2) failing from the first call on, then from the second.
# After each run the output is the old file or the whole new image, as the
# exit status says, and nothing is left beside it.
#
#   wine_rename_faults.sh WINE PAIRSWAP.EXE     (WINEPREFIX set by the caller)
set -u
wine=$1
exe=$2
server=$(dirname "$wine")/wineserver64
[ -x "$server" ] || server=$(command -v wineserver)
work=$(mktemp -d)
export WINEDEBUG=-all
stop_server() { "$server" -k 2>/dev/null; "$server" -w 2>/dev/null; wait; }
# The server of this prefix listens here (Wine names the folder after the
# prefix's device and inode).
socket=/tmp/.wine-$(id -u)/server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")/socket
# Afterwards the prefix gets back a persistent server, as the other tests have.
trap 'stop_server; "$server" -p </dev/null >/dev/null 2>&1; rm -rf "$work"' EXIT

# The image of in: 12 34 56 78 becomes 34 12 78 56, then 0xFF to 524288 bytes.
printf '\x12\x34\x56\x78' > "$work/in"
{ printf '\x34\x12\x78\x56'; head -c $((524288 - 4)) /dev/zero | tr '\0' '\377'; } > "$work/image"
head -c 1000 /dev/urandom > "$work/old"

failed=0
for when in 1+ 2+; do
  case_dir=$work/case-$when
  mkdir "$case_dir"
  cp "$work/in" "$case_dir/in"
  cp "$work/old" "$case_dir/out"
  stop_server
  # Started first, persistent, so that the Wine processes connect to it.
  strace -f -qq -o "$work/trace-$when" -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:error=EACCES:when=$when "$server" -f -p 2>"$work/server-$when" &
  for _ in $(seq 200); do [ -S "$socket" ] && break; sleep 0.05; done
  (cd "$case_dir" && "$wine" "$exe" in out >"$work/err-$when" 2>&1)
  status=$?
  stop_server
  names=$(cd "$case_dir" && ls -A | tr '\n' ' ')
  if ! grep -q 'INJECTED' "$work/trace-$when"; then
    echo "when=$when: no rename was made to fail; the test proves nothing"; failed=1
  elif [ "$names" != "in out " ]; then
    echo "when=$when: left beside the output: $names"; failed=1
  elif [ $status = 0 ] && ! cmp -s "$case_dir/out" "$work/image"; then
    echo "when=$when: exit 0, but the output is not the new image"; failed=1
  elif [ $status != 0 ] && ! cmp -s "$case_dir/out" "$work/old"; then
    echo "when=$when: exit $status, but the output is not the old file: $(cat "$work/err-$when")"; failed=1
  else
    echo "when=$when: exit $status, output $([ $status = 0 ] && echo new || echo old), nothing left beside it; $(cat "$work/err-$when")"
  fi
done
[ $failed = 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $failed
