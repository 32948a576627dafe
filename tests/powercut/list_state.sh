# Sourced by the guest's init (busybox sh) and by run.sh (bash): what a
# mounted crash state holds, one line for each file of each case's folder.
#
# list_state ID ROOT
#   ID file CASE NAME SIZE SHA256   (SHA256 "unreadable" where reading fails)
#   ID nofolder CASE
list_state() {
  local case name size sum
  for case in replace new one inplace; do
    if [ ! -d "$2/$case" ]; then
      echo "$1 nofolder $case"
      continue
    fi
    for name in $(ls -A "$2/$case"); do
      size=$(stat -c %s "$2/$case/$name" 2>/dev/null) || size=unknown
      sum=$(sha256sum < "$2/$case/$name" 2>/dev/null) || sum=unreadable
      echo "$1 file $case $name $size ${sum%% *}"
    done
  done
}
