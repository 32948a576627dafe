# Sourced by run.sh: fetches a Debian release's kernel package (never
# installing it) and picks the drivers the guest loads.
#
# fetch_kernel RELEASE DIR MODULE...
#   RELEASE: bookworm (this machine's own apt sources) or trixie (a source
#   list of its own, on the same archive, for this download only).
#   Sets vmlinuz, and load_order/module_path: each module and those it
#   depends on, in loading order; module_bytes gives one uncompressed.

apt_options=()
private_sources() {  # release, dir: apt's options for a source list of that release alone
  local archive
  archive=$(apt-cache policy | awk '$3 ~ /^[a-z]+\/main$/ && $4 == "amd64" && $2 ~ /^https?:/ { print $2; exit }')
  [ -n "$archive" ] || die "apt knows no Debian archive: run apt-get update"
  mkdir -p "$2/apt/lists/partial" "$2/apt/cache/archives/partial"
  echo "deb $archive $1 main" > "$2/apt/sources.list"
  apt_options=(-o "Dir::Etc::sourcelist=$2/apt/sources.list" -o Dir::Etc::sourceparts=- \
    -o "Dir::State::Lists=$2/apt/lists" -o "Dir::Cache=$2/apt/cache" -o Debug::NoLocking=1)
  apt-get "${apt_options[@]}" update -qq >/dev/null 2>&1 || die "cannot read $1's package lists from $archive"
}

fetch_kernel() {
  local release=$1 dir=$2 package path name
  shift 2
  if [ ! -f "$dir/unpacked" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    apt_options=()
    [ "$release" = bookworm ] || private_sources "$release" "$dir"
    package=$(apt-cache "${apt_options[@]}" depends linux-image-amd64 |
      sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -1)
    [ -n "$package" ] || die "apt knows no linux-image-amd64 of $release: run apt-get update"
    (cd "$dir" && apt-get "${apt_options[@]}" download -q "$package" >/dev/null 2>&1) || die "cannot download $package"
    dpkg-deb -x "$dir"/linux-image-*.deb "$dir/root"
    rm -rf "$dir"/linux-image-*.deb "$dir/apt"
    touch "$dir/unpacked"
  fi
  vmlinuz=$(ls "$dir"/root/boot/vmlinuz-*)
  # Debian 13 keeps its modules xz-compressed under /usr/lib (merged /usr).
  for modules in "$dir"/root/lib/modules/* "$dir"/root/usr/lib/modules/*; do
    [ -d "$modules" ] && break
  done
  module_path=()
  while read -r path; do
    name=${path##*/}
    name=${name%.xz}
    name=${name%.ko}
    module_path[${name//-/_}]=$path
  done < <(find "$modules/kernel" -name '*.ko' -o -name '*.ko.xz')
  load_order=()
  queued=()
  for name in "$@"; do queue_module "$name"; done
}

declare -A module_path=() queued=()
queue_module() {
  local name=${1//-/_} dependency
  [ -n "${queued[$name]:-}" ] && return
  [ -n "${module_path[$name]:-}" ] || return 0  # built into the kernel
  queued[$name]=1
  for dependency in $(module_bytes "$name" | strings -a | sed -n 's/^depends=//p' | tr ',' ' '); do
    queue_module "$dependency"
  done
  load_order+=("$name")
}

module_bytes() {  # name
  case ${module_path[$1]} in
    *.xz) xz -dc "${module_path[$1]}" ;;
    *) cat "${module_path[$1]}" ;;
  esac
}
