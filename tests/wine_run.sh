#!/bin/sh
# Runs a Windows test program under Wine with its output kept in a file, then
# printed. Wine starts its system services (plugplay, rpcss, a device host...)
# on demand, from whichever process first needs them, and they keep that
# process's standard output open until the Wine server stops; CTest, which
# waits for the end of a test's output, would wait for them.
#   wine_run.sh WINE PROGRAM [ARGUMENTS...]
output=$(mktemp) || exit 1
"$@" >"$output" 2>&1
status=$?
cat "$output"
rm -f "$output"
[ "$status" = 0 ] || echo "wine_run.sh: ended with status $status" >&2
exit "$status"
