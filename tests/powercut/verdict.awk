# Judges each crash state from what its mount held (list_state.sh's lines),
# against what the manual promises where each run stood.
#
# awk -v image_size=N -f verdict.awk EXPECTED PLAN LISTING
#   EXPECTED: CASE OLD_SHA256 NEW_SHA256 INPUT_SHA256 (- where none)
#   PLAN:     FS ID JUDGE KIND APPLIED LOST TORN CASE=PHASE...
#   LISTING:  ID mount rw|ro|none, ID nofolder CASE, ID file CASE NAME SIZE SHA256
# Prints FS CASE PHASE VERDICT STATE KIND:APPLIED:LOST:TORN JUDGE MOUNT, one
# a case of each state; VERDICT is ok, limit (a limit the manual states) or FAIL.

FILENAME == ARGV[1] { old[$1] = $2; new[$1] = $3; input[$1] = $4; next }
FILENAME == ARGV[2] { plan[++states] = $0; next }
$2 == "mount" { mounted[$1] = $3; next }
$2 == "nofolder" { nofolder[$1, $3] = 1; next }
$2 == "file" { names[$1, $3] = names[$1, $3] " " $4; size[$1, $3, $4] = $5; sum[$1, $3, $4] = $6; next }

# One word for a case's folder: the output's state, "+temp" for each
# temporary name beside it, "+NAME" for anything else.
function state_of(id, c,   output, s, n, i, list, name) {
  if (mounted[id] == "" || mounted[id] == "none") return "unmountable"
  if ((id, c) in nofolder) return "no-folder"
  output = c == "one" ? "file.bin" : "out.bin"
  if (!((id, c, output) in sum)) s = "absent"
  else if (sum[id, c, output] == new[c]) s = "new"
  else if (sum[id, c, output] == old[c]) s = "old"
  else if (sum[id, c, output] == "unreadable") s = "unreadable"
  else if (size[id, c, output] == 0) s = "empty"
  else if (size[id, c, output] == image_size) s = "mixed"
  else s = size[id, c, output] "-bytes"
  if (c != "one" && sum[id, c, "in.bin"] != input[c]) s = s "+input-changed"
  n = split(names[id, c], list, " ")
  for (i = 1; i <= n; i++) {
    name = list[i]
    if (name == output || name == "in.bin") continue
    s = s (name ~ /^\.pairswap-......$/ ? "+temp" : "+" name)
  }
  return s
}

function allowed(c, phase, s,   before) {
  before = c == "new" ? "absent" : "old"
  if (phase == "before") return s == before
  if (phase == "during") return s ~ ("^(" before "|new)(\\+temp)?$")
  if (phase == "exit:0") return s == "new"
  return 0
}

# What the manual states as a limit: a write in place is no replacement, so
# a cut during it may leave a mix of old and new blocks. FAT32 and exFAT,
# judged by the kernel's own drivers, need no limit of their own.
function known_limit(fs, c, phase, s) {
  return phase == "during" && c == "inplace"
}

END {
  for (i = 1; i <= states; i++) {
    n = split(plan[i], word, " ")
    fs = word[1]; id = word[2]; judge = word[3]
    crash = word[4] ":" word[5] ":" word[6] ":" word[7]
    for (j = 8; j <= n; j++) {
      c = word[j]; sub(/=.*/, "", c)
      phase = word[j]; sub(/^[^=]*=/, "", phase)
      s = state_of(id, c)
      verdict = allowed(c, phase, s) ? "ok" : known_limit(fs, c, phase, s) ? "limit" : "FAIL"
      p = phase; sub(/:.*/, "", p)
      print fs, c, p, verdict, s, crash, judge, (mounted[id] == "" ? "none" : mounted[id])
    }
  }
}
