#!/usr/bin/env bash
# What the recurrence words cost a listing: 10,000 reminders of bench/gen.cpp's
# set, and the same set with every tenth line in one of the later forms (an
# interval, an nth weekday, a weekday list, in turn; the text kept), listed in
# one hyperfine run. Target: the second within 10 % of the first.
#
#   bench/forms.sh            (prints the table in markdown)
#
# The set is made for 22 December 2026, every run at that date. Environment
# as bench/run.sh: KIVO_BENCH_BUILD, KIVO_BENCH_WORK, KIVO_BENCH_SEED,
# KIVO_BENCH_WARMUP, KIVO_BENCH_JOBS. Under a minute; nothing here runs in CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KIVO_BENCH_BUILD:-$root/build-bench}
work=${KIVO_BENCH_WORK:-$build/forms}
warmup=${KIVO_BENCH_WARMUP:-3}
. "$root/bench/common.sh"
buildTree "$root" "$build"
kivo=$build/kivo
gen=$build/bench/kivo_bench_gen

mkdir -p "$work"
generate "$gen" 10000 "$work/today"
today=$KIVODIR
mkdir -p "$work/later/kivo"
# Every tenth line: its state and date replaced, its text (from column 43)
# kept. The later forms fall in the months of the year in turn, so that as
# many of them are due in the window as of the yearly lines they stand for.
awk 'BEGIN { split("Sun Mon Tue Wed Thu Fri Sat", day, " ") }
     NR % 10 == 0 {
         n = NR / 10
         month = sprintf("%02d", n % 12 + 1)
         form = n % 3
         if (form == 0) spec = sprintf("3m        %s/%02d/26", month, n % 28 + 1)
         else if (form == 1) spec = sprintf("%s  %s %s/*/*", n % 2 ? "last" : "2nd ", day[n % 7 + 1], month)
         else spec = sprintf("      %s,%s %s/*/*", day[n % 7 + 1], day[(n + 3) % 7 + 1], month)
         line = "(12/22/26)            " spec
         line = line " "
         while (length(line) < 42) line = line " "
         print line substr($0, 43); next }
     { print }' "$today/kivo.dat" >"$work/later/kivo/kivo.dat"
later=$work/later/kivo/
changed=$(cmp -l "$today/kivo.dat" "$later/kivo.dat" 2>/dev/null | wc -l || true)

# Both files read whole, as a rewrite keeps every line of each.
for dir in "$today" "$later"; do
    out=$(env KIVODIR="$dir" LD_PRELOAD="$fakelib" FAKETIME="$clock" "$kivo" 2>&1 >/dev/null) ||
        { say "$dir: $out"; exit 1; }
done
rowsToday=$(env KIVODIR="$today" LD_PRELOAD="$fakelib" FAKETIME="$clock" "$kivo" | wc -l)
rowsLater=$(env KIVODIR="$later" LD_PRELOAD="$fakelib" FAKETIME="$clock" "$kivo" | wc -l)

hyperfine -N --style none --warmup "$warmup" --min-runs 100 --export-json "$work/forms.json" \
    "env KIVODIR=$today $at $kivo" "env KIVODIR=$later $at $kivo" >/dev/null 2>&1
mapfile -t times < <(python3 - "$work/forms.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%.2f" % (r["median"] * 1000))
    print("%.2f" % (r["stddev"] * 1000))
PY
)

# Instructions of one run each, where valgrind is there: a count that the
# load of a shared machine does not move.
instructions() {  # instructions KIVODIR
    command -v valgrind >/dev/null || { echo "-"; return; }
    env KIVODIR="$1" LD_PRELOAD="$fakelib" FAKETIME="$clock" valgrind --tool=callgrind \
        --callgrind-out-file="$work/callgrind.out" "$kivo" >/dev/null 2>&1
    awk '/^summary:/ { print $2 }' "$work/callgrind.out"
}
countToday=$(instructions "$today")
countLater=$(instructions "$later")

{
    echo "| listing of 10,000 reminders | lines listed | ms (median) | ± | instructions |"
    echo "|---|---:|---:|---:|---:|"
    echo "| today's forms | $rowsToday | ${times[0]} | ${times[1]} | $countToday |"
    echo "| a tenth in the later forms | $rowsLater | ${times[2]} | ${times[3]} | $countLater |"
    python3 -c "
t, l = '$countToday', '$countLater'
ratio = '%.3f' % (int(l) / int(t)) if t.isdigit() and l.isdigit() else '-'
print('| ratio | | %.3f | | %s |' % (${times[2]} / ${times[0]}, ratio))"
} | tee "$work/results.md"
[ "$changed" -gt 0 ] || say "warning: no line changed"
