# Sourced by run.sh: the table of outcomes from $results, and the verdict.

# A run that left no mark, or no state after its exit, was not tested.
for fs in "${file_systems[@]}"; do
  for case in replace new one inplace; do
    for phase in during exit; do
      awk -v fs="$fs" -v c="$case" -v p="$phase" '$1 == fs && $2 == c && $3 == p { found = 1 } END { exit !found }' \
        "$results" || die "no crash state of $fs $case $phase: see $work/save.console"
    done
  done
done

kernel_name=$(basename "$vmlinuz" | sed 's/^vmlinuz-//')
echo
echo "$release ($kernel_name): file system, judge, case, where the run stood: crash states, outcomes"
for fs in "${file_systems[@]}"; do
  awk -v fs="$fs" '$1 == fs { print fs ": recorded (behaviours.txt): a file flushed unnamed keeps its length: " $3 \
    "; the folder'"'"'s flush carries a rename: " $4 }' "$findings"
  for case in replace new one inplace; do
    for phase in before during exit; do
      outcomes=$(awk -v fs="$fs" -v c="$case" -v p="$phase" '$1 == fs && $2 == c && $3 == p { print $4 " " $5 }' \
        "$results" | sort | uniq -c | awk '{ printf "%s%s %s x%d", (NR > 1 ? ", " : ""), $2, $3, $1 }')
      total=$(awk -v fs="$fs" -v c="$case" -v p="$phase" '$1 == fs && $2 == c && $3 == p' "$results" | wc -l)
      judge=$(awk -v fs="$fs" '$1 == fs { print $7; exit }' "$results")
      [ "$total" = 0 ] || printf '%-8s %-5s %-8s %-7s %4d  %s\n' "$fs" "$judge" "$case" "$phase" "$total" "$outcomes"
    done
  done
  read_only=$(awk -v fs="$fs" '$1 == fs && $8 == "ro" { print $6 }' "$results" | sort -u | wc -l)
  [ "$read_only" = 0 ] || echo "$fs: $read_only crash states mounted only read-only"
done
echo
echo "powercut $release: $(awk '$4 == "ok"' "$results" | wc -l) checks ok, $(awk '$4 == "limit"' "$results" | wc -l)" \
  "known limits, $(awk '$4 == "FAIL"' "$results" | wc -l) failures, $(cut -d' ' -f1,6 "$results" | sort -u | wc -l)" \
  "crash states, in $((SECONDS - start_time)) s"
if grep -q ' FAIL ' "$results"; then
  echo "failures (file system, case, phase, verdict, state, crash state KIND:APPLIED:LOST:TORN, judge, mount):"
  grep ' FAIL ' "$results" | head -60
  exit 1
fi
