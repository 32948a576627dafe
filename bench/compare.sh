#!/usr/bin/env bash
# Whole runs of pairswap side by side with a minimal C baseline and the tools
# people use for the same job, on a 300 KB input in the two-file form. Prints
# a table of wall-time ratios (hyperfine), the user-space instruction counts of
# pairswap and the baseline (callgrind: repeatable on a busy machine) and
# their peak RSS. Every peer is first checked to give pairswap's bytes. The
# fully static build, as the Linux downloads are, is one more row, with its
# instructions and peak RSS against the baseline's.
#
#   bench/compare.sh            # from the repository root or anywhere
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

need=()
for tool_package in hyperfine:hyperfine srec_cat:srecord valgrind:valgrind objcopy:binutils \
  cmake:cmake g++:g++ cc:gcc python3:python3; do
  command -v "${tool_package%%:*}" >/dev/null || need+=("${tool_package#*:}")
done
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" >/dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release --target pairswap >/dev/null
pairswap=$root/build/release/pairswap
# The Linux downloads' build: everything, the C library too, linked in.
cmake --preset static >/dev/null
cmake --build --preset static --target pairswap >/dev/null
static=$root/build/static/pairswap
baseline=$root/build/release/baseline
cc -O2 -Wall -Wextra -o "$baseline" bench/baseline.c
# The machine's floor: starting and ending a C program that does nothing.
floor=$root/build/release/empty
printf 'int main(void) { return 0; }\n' | cc -O2 -x c -o "$floor" -

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 300001 /dev/urandom > odd
head -c 300000 odd > in  # the timed input: 300 KB

dd_pipeline='n=$(stat -c %s "$1"); { cat "$1"; head -c $((524288 - n)) /dev/zero | tr "\0" "\377"; } | dd of="$2" bs=524288 iflag=fullblock conv=swab status=none'
# name | command with IN and OUT in place of the files
peers=(
  "pairswap|$pairswap IN OUT"
  "pairswap static|$static IN OUT"
  "C baseline|$baseline IN OUT"
  "dd conv=swab pipeline|sh -c '$dd_pipeline' sh IN OUT"
  "srec_cat|srec_cat IN -binary -fill 0xFF 0 0x80000 -byte-swap 2 -o OUT -binary"
  "objcopy|objcopy -I binary -O binary --pad-to 0x80000 --gap-fill 0xff --reverse-bytes=2 IN OUT"
)
command_for() { local c=${1//IN/$2}; echo "${c//OUT/$3}"; }

# Same bytes as pairswap, on an even and an odd length?
"$pairswap" in want_even
"$pairswap" odd want_odd
declare -A verdict
for i in "${!peers[@]}"; do
  name=${peers[$i]%%|*} template=${peers[$i]#*|}
  result=""
  for length in even odd; do
    input=in; [ $length = odd ] && input=odd
    : > "got_$i"  # the baseline replaces an existing output, as pairswap does
    if eval "$(command_for "$template" "$input" "got_$i")" 2>/dev/null && cmp -s "got_$i" "want_$length"; then
      result+="$length: same  "
    else
      result+="$length: WRONG "
    fi
  done
  verdict[$name]=$result
done

# Wall time, all in one hyperfine run so the machine's state is shared.
args=()
for i in "${!peers[@]}"; do
  name=${peers[$i]%%|*} template=${peers[$i]#*|}
  cp want_even "out_$i"
  args+=(-n "$name" "$(command_for "$template" in "out_$i")")
done
verdict[empty C program]="(does nothing: the floor)"
hyperfine -N --warmup 20 --runs "${RUNS:-300}" --export-json times.json "${args[@]}" \
  -n "empty C program" "$floor" >/dev/null 2>&1

# pairswap against the baseline alone, in short rounds one after the other:
# a drift of the shared machine during one long run falls on one tool only,
# in a round on both. The target is judged on the median of the rounds'
# ratios.
cp want_even out_round_p
cp want_even out_round_b
for round in $(seq "${ROUNDS:-9}"); do
  hyperfine -N --warmup 5 --runs 60 --export-json "round-$round.json" \
    -n pairswap "$pairswap in out_round_p" -n baseline "$baseline in out_round_b" >/dev/null 2>&1
done

# User-space instructions, whole process including the dynamic loader.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=cg.out "$@" >/dev/null 2>cg.log
  sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' cg.log
}
cp want_even out_ir_p
cp want_even out_ir_b
ir_pairswap=$(instructions "$pairswap" in out_ir_p)
ir_baseline=$(instructions "$baseline" in out_ir_b)
cp want_even out_ir_s
ir_static=$(instructions "$static" in out_ir_s)

# Peak resident set, the median of 11 runs each.
peak_rss() {
  for _ in $(seq 11); do /usr/bin/time -f %M "$@" 2>&1 >/dev/null; done | sort -n | sed -n 6p
}
rss_pairswap=$(peak_rss "$pairswap" in out_ir_p)
rss_baseline=$(peak_rss "$baseline" in out_ir_b)
rss_static=$(peak_rss "$static" in out_ir_s)

python3 - "$ir_pairswap" "$ir_baseline" "$rss_pairswap" "$rss_baseline" "$ir_static" "$rss_static" \
  <<'PY' "${!verdict[@]}" -- "${verdict[@]}"
import glob, json, platform, statistics, sys, os
ir_p, ir_b, rss_p, rss_b, ir_s, rss_s = (int(x) for x in sys.argv[1:7])
rest = sys.argv[7:]
cut = rest.index("--")
verdict = dict(zip(rest[:cut], rest[cut + 1:]))
results = {r["command"]: r for r in json.load(open("times.json"))["results"]}
mine = results["pairswap"]["median"]
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
print(f"machine: {cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}")
print(f"input: 300000 bytes, two-file form, {results['pairswap']['times'].__len__()} runs each\n")
print("| tool | median wall | vs pairswap | same bytes as pairswap |")
print("| --- | --- | --- | --- |")
for name, r in results.items():
    print(f"| {name} | {r['median'] * 1000:.2f} ms | {r['median'] / mine:.2f}x | {verdict[name].strip()} |")
base = results["C baseline"]["median"]
rounds = []
for name in glob.glob("round-*.json"):
    pair = {r["command"]: r["median"] for r in json.load(open(name))["results"]}
    rounds.append(pair["pairswap"] / pair["baseline"])
ratio = statistics.median(rounds)
print()
print(f"pairswap against the baseline in {len(rounds)} alternating rounds: median ratio {ratio:.2f}x "
      f"(rounds from {min(rounds):.2f}x to {max(rounds):.2f}x)")
print(f"callgrind instructions: pairswap {ir_p:,}, baseline {ir_b:,} ({ir_p / ir_b:.2f}x)")
print(f"peak RSS: pairswap {rss_p} KiB, baseline {rss_b} KiB ({rss_p / rss_b:.2f}x)")
static = results["pairswap static"]["median"]
print(f"pairswap static against the baseline: wall {static / base:.2f}x, "
      f"instructions {ir_s:,} ({ir_s / ir_b:.2f}x), peak RSS {rss_s} KiB ({rss_s / rss_b:.2f}x)")
print()
def target(ok, text): print(("met:    " if ok else "MISSED: ") + text)
target(ratio <= 1.10, f"wall time at most 1.10x the baseline ({ratio:.2f}x, median of the rounds)")
target(ir_p / ir_b <= 1.10, f"instructions at most 1.10x the baseline ({ir_p / ir_b:.2f}x)")
target(rss_p / rss_b <= 1.3, f"peak RSS at most 1.3x the baseline ({rss_p / rss_b:.2f}x)")
for name in ("dd conv=swab pipeline", "srec_cat", "objcopy"):
    ratio = results[name]["median"] / mine
    target(ratio >= 3, f"at least 3x faster than {name} ({ratio:.1f}x)")
empty = results["empty C program"]["median"]
print(f"\nof pairswap's {mine * 1000:.2f} ms, {empty * 1000:.2f} ms is the floor of any process here")
PY

# The same save on each file system the machine can mount: how many flushes
# it makes there, and what they cost against the baseline.
echo
"$root/bench/filesystems.sh" "$pairswap" "$baseline"
