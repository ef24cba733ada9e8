#!/usr/bin/env bash
# What the listing's own fields cost a run:
#   - ALSO: the login listing of a data file of 1,000 reminders, with and
#     without one ALSO file as large as a phone's calendar for a year, written
#     as the sync writes such a file (each occurrence one line in the file
#     form). Target: at most 2 ms more.
#   - AGENDA: the listing of 10,000 reminders with a window of 14 days, every
#     occurrence against each reminder once. Target: at most twice the time.
#
#   bench/view.sh            (prints the two tables in markdown)
#
# The sets are bench/gen.cpp's, made for 22 December 2026, every run at that
# date. Environment as bench/run.sh: KIVO_BENCH_BUILD, KIVO_BENCH_WORK,
# KIVO_BENCH_SEED, KIVO_BENCH_WARMUP, KIVO_BENCH_JOBS. About a minute; nothing
# here runs in CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KIVO_BENCH_BUILD:-$root/build-bench}
work=${KIVO_BENCH_WORK:-$build/view}
warmup=${KIVO_BENCH_WARMUP:-3}
. "$root/bench/common.sh"
buildTree "$root" "$build"
kivo=$build/kivo
gen=$build/bench/kivo_bench_gen

# A year of a phone's calendar from 22 December 2026, one line a day an event
# falls on, timed ones with their times: 240 one-time events, 40 weekly ones,
# 8 monthly, 20 birthdays and 3 daily ones (311 events).
phoneCalendar() {  # phoneCalendar FILE
    python3 - "$1" <<'EOF'
import datetime, random, sys
random.seed(2026)
start = datetime.date(2026, 12, 22)
days = [start + datetime.timedelta(d) for d in range(366)]
lines = []
def line(day, text):
    stamp = day.strftime("%m/%d/%y")
    lines.append(("(%s)" % stamp).ljust(32) + stamp.ljust(10) + text)
def timed(text):
    hour = random.randrange(7, 21)
    return "%d:%02d-%d:%02d %s" % (hour, random.choice((0, 15, 30, 45)), hour + 1, 0, text)
for n in range(240):
    line(random.choice(days), timed("Appointment %d with a longer title" % n))
for n in range(40):
    first = random.randrange(7)
    text = timed("Weekly %d" % n)
    for day in days[first::7]:
        line(day, text)
for n in range(8):
    text = "Monthly %d" % n
    dom = random.randrange(1, 29)
    for day in days:
        if day.day == dom:
            line(day, text)
for n in range(20):
    line(random.choice(days), "Birthday %d" % n)
for n in range(3):
    text = timed("Daily %d" % n)
    for day in days:
        line(day, text)
lines.sort()
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
EOF
}

run() {  # run NAME JSON COMMAND...: hyperfine's mean and spread, in ms
    hyperfine -N --style none --warmup "$warmup" --export-json "$2" "${@:3}" >/dev/null 2>&1
    python3 - "$2" <<'EOF'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%.2f %.2f" % (r["mean"] * 1000, r["stddev"] * 1000))
EOF
}

mkdir -p "$work"

say "== ALSO"
generate "$gen" 1000 "$work/1000"
phoneCalendar "$work/phone.dat"
lines=$(wc -l <"$work/phone.dat")
bytes=$(wc -c <"$work/phone.dat")
plain="env KIVO=LOOK:14 KIVODIR=$KIVODIR $at $kivo"
also="env KIVO='LOOK:14 ALSO:$work/phone.dat' KIVODIR=$KIVODIR $at $kivo"
checkRuns "$kivo" "$work/1000"
mapfile -t times < <(run also "$work/also.json" "$plain" "$also" | tr ' ' '\n')

say "== AGENDA"
generate "$gen" 10000 "$work/10000"
plain="env KIVO=LOOK:14 KIVODIR=$KIVODIR $at $kivo"
agenda="env KIVO='LOOK:14 AGENDA' KIVODIR=$KIVODIR $at $kivo"
rows=$(env KIVO=LOOK:14 KIVODIR="$KIVODIR" LD_PRELOAD="$fakelib" FAKETIME="$clock" "$kivo" | wc -l)
agendaRows=$(env KIVO="LOOK:14 AGENDA" KIVODIR="$KIVODIR" LD_PRELOAD="$fakelib" FAKETIME="$clock" "$kivo" | wc -l)
mapfile -t agendaTimes < <(run agenda "$work/agenda.json" "$plain" "$agenda" | tr ' ' '\n')

{
    echo "| login listing, 1,000 reminders, LOOK:14 | ms | ± |"
    echo "|---|---:|---:|"
    echo "| without ALSO | ${times[0]} | ${times[1]} |"
    echo "| with ALSO: $lines lines, $bytes bytes | ${times[2]} | ${times[3]} |"
    python3 -c "print('| difference | %.2f | |' % (${times[2]} - ${times[0]}))"
    echo
    echo "| 10,000 reminders, LOOK:14 | lines | ms | ± |"
    echo "|---|---:|---:|---:|"
    echo "| the listing | $rows | ${agendaTimes[0]} | ${agendaTimes[1]} |"
    echo "| AGENDA | $agendaRows | ${agendaTimes[2]} | ${agendaTimes[3]} |"
    python3 -c "print('| ratio | | %.2f | |' % (${agendaTimes[2]} / ${agendaTimes[0]}))"
} | tee "$work/results.md"
