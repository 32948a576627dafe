# Sourced by the guest's init (busybox sh) and by run.sh (bash): what a
# mounted crash state holds, one line for each file of each case's folder.
# A handful of processes a state, however many files: on a busy machine
# each one counts.
#
# list_state ID ROOT
#   ID file CASE NAME SIZE SHA256   (SHA256 "unreadable" where reading fails)
#   ID nofolder CASE
list_state() {
  local case files
  files=$(find "$2" -mindepth 2 -maxdepth 2 ! -type d)
  {
    for case in replace new one inplace; do
      [ -d "$2/$case" ] || echo "nofolder $case"
    done
    if [ -n "$files" ]; then
      # shellcheck disable=SC2086  # the names are the test's own, without spaces
      stat -c 'size %s %n' $files
      # shellcheck disable=SC2086
      sha256sum $files 2>/dev/null | sed 's/^/sum /'
    fi
  } | awk -v id="$1" -v root="$2/" '
    $1 == "nofolder" { print id, "nofolder", $2; next }
    { path = substr($3, length(root) + 1) }
    $1 == "size" { size[path] = $2; order[++count] = path }
    $1 == "sum" { sum[path] = $2 }
    END {
      for (i = 1; i <= count; i++) {
        path = order[i]
        split(path, part, "/")
        print id, "file", part[1], part[2], size[path], (path in sum ? sum[path] : "unreadable")
      }
    }'
}
