# shellcheck shell=bash
# What every CI script shares, sourced at its top: how a step is announced,
# how skipped tests are judged, the image every conversion must give, the
# README's commands, whether this machine runs 32-bit x86 code, and one list
# of what to clean up, run by one EXIT trap. Nothing else passes between
# steps or scripts: each script is called with its inputs as arguments.
set -euo pipefail

# Each step says when it starts, in seconds of the run and of processor time
# (the user and system time of the script's finished commands, both cores
# added up): the difference to the next step is what the step took of each.
step() {
  local stat
  read -r stat </proc/$$/stat
  stat=${stat##*) }  # the fields after the command's name; cutime and cstime are the 14th and 15th
  printf '\n=== %s (at %d s, %d s of processor time)\n' "$*" "$SECONDS" \
    "$(awk -v ticks="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) / ticks }' <<<"$stat")"
}

# The one cleanup list: each entry is a command, run last-registered first
# when the script ends, whatever the reason; a failing entry stops none of
# the others.
cleanups=()
cleanup() { cleanups+=("$1"); }
run_cleanups() {
  local status=$? i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do
    eval "${cleanups[i]}" || true
  done
  return "$status"
}
trap run_cleanups EXIT
# A stop by signal runs the list too.
trap 'exit 130' INT
trap 'exit 143' TERM

# A scratch folder of this script's own in the variable NAME, removed at the
# end (never across a mount point left inside it). Not in $(...): a subshell's
# cleanup list is its own.
make_scratch() {  # NAME
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/pairswap-ci.XXXXXX")
  cleanup "rm -rf --one-file-system '$dir'"
  printf -v "$1" '%s' "$dir"
}

# A tmpfs of SIZE mounted on DIR (made if missing), unmounted at the end.
mount_tmpfs() {  # DIR SIZE
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2" tmpfs "$1"
  cleanup "! mountpoint -q '$1' || umount '$1' || umount -l '$1'"
}

# The tests that a CTest log says were skipped, one a line.
skipped() { sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1"; }
# Fails when a CTest log shows a skipped test whose name does not match the
# extended regular expression $2 (none may be skipped without one).
no_skips_but() {
  local unexpected
  if [ -n "${2:-}" ]; then
    unexpected=$(skipped "$1" | grep -Evx "$2" || true)
  else
    unexpected=$(skipped "$1")
  fi
  if [ -n "$unexpected" ]; then
    echo "skipped where they must run:"
    echo "$unexpected"
    exit 1
  fi
}

# Whether tests that need root, FUSE and loop devices must run here.
has_root_fuse_loop() { [ "$(id -u)" = 0 ] && [ -c /dev/fuse ] && [ -c /dev/loop-control ]; }

# The input every conversion check starts from, and the image it must give:
# 34 12 ff 56, then 0xFF up to 524,288 bytes.
write_input() { printf '\x12\x34\x56' >"$1"; }
check_image() {  # IMAGE
  [ "$(stat -c %s "$1")" = 524288 ] && cmp -s -n 4 "$1" <(printf '\x34\x12\xff\x56') \
    && [ -z "$(tail -c +5 "$1" | tr -d '\377' | head -c 1)" ]
}

# The package of VERSION for ARCH in build/packages: a .deb of the right
# architecture that needs only libc6, a .tar.gz beside it with the program.
check_deb() {  # VERSION ARCH
  local deb="build/packages/pairswap_${1}_$2.deb"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$2" ]
  dpkg-deb -f "$deb" Depends | grep -qx 'libc6 (>= [0-9.]*)'
  tar tzf "build/packages/pairswap-$1-Linux-$2.tar.gz" | grep -c 'bin/pairswap$' >/dev/null
}

# The project's version, from CMakeLists.txt.
project_version() { sed -n 's/^project(pairswap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt; }

# The block of a Markdown file that follows the line `<!-- ci: NAME -->`:
# the lines between the next fence and its close. Fails when there is none.
readme_block() {  # FILE NAME
  local block
  block=$(awk -v marker="<!-- ci: $2 -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$1")
  [ -n "$block" ] || { echo "$1 has no block after <!-- ci: $2 -->" >&2; return 1; }
  printf '%s\n' "$block"
}

# Whether this machine executes 32-bit x86 code: a static i386 program of
# 96 bytes (one ELF header, one segment, then mov ebx,42; mov eax,1 (exit);
# int 0x80) must end with status 42. Some virtual machines of this kind have
# no 32-bit mode: there every i386 program fails with "Exec format error".
# CI_SIMULATE_NO_I386=1 makes the probe fail, to try such a machine's road.
runs_i386() {
  local probe status=0
  [ "${CI_SIMULATE_NO_I386:-0}" != 1 ] || return 1
  probe=$(mktemp "${TMPDIR:-/tmp}/pairswap-i386-probe.XXXXXX")
  printf '\177ELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\3\0\1\0\0\0\124\200\4\10\64\0\0\0\0\0\0\0\0\0\0\0\64\0\40\0\1\0' >"$probe"
  printf '\0\0\0\0\0\0\1\0\0\0\0\0\0\0\0\200\4\10\0\200\4\10\140\0\0\0\140\0\0\0\5\0\0\0\0\20\0\0' >>"$probe"
  printf '\273\52\0\0\0\270\1\0\0\0\315\200' >>"$probe"
  chmod +x "$probe"
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  [ "$status" = 42 ]
}

# The Debian mirror this machine's apt uses for its own release, read from
# its sources (one-line and deb822 forms); nothing where none is found, so
# that debootstrap takes its own default.
debian_mirror() {
  local codename file files=()
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 0
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && files+=("$file")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk -v suite="$codename" '
    function found(uri) { print uri; done = 1; exit }
    function has(list, word,   n, i, w) { n = split(list, w, /[ \t]+/); for (i = 1; i <= n; i++) if (w[i] == word) return 1; return 0 }
    function paragraph() {
      if (has(types, "deb") && has(suites, suite) && enabled != "no") { split(uris, u, /[ \t]+/); found(u[1]) }
      types = uris = suites = ""; enabled = "yes"
    }
    FNR == 1 { paragraph() }
    FILENAME ~ /\.list$/ || FILENAME == "/etc/apt/sources.list" {
      if ($1 != "deb") next
      i = 2
      if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      if ($(i + 1) == suite) found($i)
      next
    }
    /^[ \t]*$/ { paragraph(); next }
    /^#/ { next }
    tolower($1) == "types:" { $1 = ""; types = $0 }
    tolower($1) == "uris:" { $1 = ""; sub(/^[ \t]+/, ""); uris = $0 }
    tolower($1) == "suites:" { $1 = ""; suites = $0 }
    tolower($1) == "enabled:" { enabled = tolower($2) }
    END { if (!done) paragraph() }' "${files[@]}"
}

# A minimal root of the Debian release SUITE made by debootstrap in DIR (its
# packages from the mirror this machine's apt uses), in a mount namespace of
# its own: the /proc that debootstrap mounts inside goes with it, even when it
# fails. Made in DIR.part and renamed, so DIR is there only when whole.
bootstrap_root() {  # SUITE DIR
  local mirror pid
  rm -rf --one-file-system "$2.part" "$2"
  mirror=$(debian_mirror)
  echo "Debian $1 from ${mirror:-the default mirror of debootstrap}"
  unshare --mount --propagation private debootstrap --variant=minbase "$1" "$2.part" ${mirror:+"$mirror"} &
  pid=$!
  cleanup "kill $pid 2>/dev/null"
  wait "$pid"
  mv "$2.part" "$2"
}
