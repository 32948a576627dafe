# shellcheck shell=bash disable=SC2154 # `wine` is set by the script that sources this
# The Wine server of the tests' prefix, for scripts that run it under strace
# themselves. Sourced after setting `wine` (the Wine loader); needs
# WINEPREFIX. Sets `server` and `socket`, and defines stop_server and
# start_traced_server; on exit the prefix gets back a persistent server, as
# the other tests have, and the folder `work` (made here) goes.
export WINEDEBUG=-all
command -v strace >/dev/null || { echo "strace is missing: these cases cannot be staged"; exit 1; }
server=$(dirname "$wine")/wineserver64
[ -x "$server" ] || server=$(command -v wineserver)
work=$(mktemp -d)
stop_server() { "$server" -k 2>/dev/null; "$server" -w 2>/dev/null; wait; }
# The server of this prefix listens here (Wine names the folder after the
# prefix's device and inode).
socket=/tmp/.wine-$(id -u)/server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")/socket
trap 'stop_server; "$server" -p </dev/null >/dev/null 2>&1; rm -rf "$work"' EXIT
# Stops the server and starts it again under strace with the options given,
# persistent, so that the Wine processes connect to it; returns once it
# listens.
start_traced_server() {
  stop_server
  strace "$@" "$server" -f -p 2>/dev/null &
  for _ in $(seq 200); do [ -S "$socket" ] && break; sleep 0.05; done
}
