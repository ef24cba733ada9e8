#!/usr/bin/env bash
# Time and peak memory of kivo-ics import on the inputs that were quadratic or
# unbounded: one long unfolded line, many VTIMEZONEs, many events.
#
#   bench/import.sh [SHAPE...]        (default: line zones events)
#
# For each shape it generates calendars of 1 KiB, 16 KiB, 256 KiB, 4 MiB and
# 64 MiB, and the size the shape is known by: a 10 MiB unfolded line (one
# event whose DESCRIPTION is a single line), 100,000 VTIMEZONEs (and one
# event naming the last), 1,000,000 events (about 148 MB; the input bound is
# 256 MiB). Each is imported into an empty data file (emptied before every
# run, which is the whole import: reading, deciding, the rewrite) under the
# frozen clock of bench/common.sh, three times; the table gives the median
# wall time, the peak resident memory (GNU time's maximum RSS), the time per
# MiB of input and the memory as a multiple of the input. Linear: the time
# per MiB stays level from row to row once the start-up (a few milliseconds)
# no longer counts.
#
# Environment: KIVO_BENCH_SOURCE (the source tree to build, default this
# one), KIVO_BENCH_BUILD (default SOURCE/build-bench), KIVO_BENCH_WORK (where
# the inputs go, default /tmp/kivo-bench-import: they run to 150 MB and never
# belong in the repository), KIVO_BENCH_RUNS (default 3). Nothing here runs in
# CI; the three shapes take about two minutes.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/common.sh"
root=$(cd "${KIVO_BENCH_SOURCE:-$here}" && pwd)
build=${KIVO_BENCH_BUILD:-$root/build-bench}
work=${KIVO_BENCH_WORK:-/tmp/kivo-bench-import}
runs=${KIVO_BENCH_RUNS:-3}
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] || shapes=(line zones events)
[ -x /usr/bin/time ] || need /usr/bin/time time

buildTree "$root" "$build"
cmake --build "$build" -j2 --target kivo-ics >/dev/null
ics=$build/kivo-ics
[ -x "$ics" ] || { say "no kivo-ics in $build (is libical-dev installed?)"; exit 1; }
mkdir -p "$work/kivo"

KiB=1024
MiB=$((1024 * 1024))
head='BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//import//EN\r\n'

# line BYTES: one event whose DESCRIPTION is one line, the file BYTES long.
line() {
    local fill=$(($1 - 160))
    [ "$fill" -gt 0 ] || fill=1
    {
        printf "$head"
        printf 'BEGIN:VEVENT\r\nUID:long@bench\r\nDTSTART;VALUE=DATE:20270301\r\nSUMMARY:Long\r\nDESCRIPTION:'
        head -c "$fill" /dev/zero | tr '\0' x
        printf '\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n'
    }
}

# zones COUNT: COUNT VTIMEZONEs, then one event in the last of them.
zones() {
    awk -v n="$1" 'BEGIN {
        ORS = "\r\n"
        print "BEGIN:VCALENDAR"; print "VERSION:2.0"; print "PRODID:-//Bench//import//EN"
        for (i = 0; i < n; i++) {
            print "BEGIN:VTIMEZONE"; print "TZID:Zone/" i; print "BEGIN:STANDARD"
            print "DTSTART:19701025T030000"; print "TZOFFSETFROM:+0200"; print "TZOFFSETTO:+0100"
            print "TZNAME:CET"; print "END:STANDARD"; print "END:VTIMEZONE"
        }
        print "BEGIN:VEVENT"; print "UID:zoned@bench"; print "DTSTART;TZID=Zone/" (n - 1) ":20270301T100000"
        print "SUMMARY:Zoned"; print "END:VEVENT"; print "END:VCALENDAR"
    }'
}

# events COUNT: COUNT all-day events as a phone writes them, one in three a
# yearly series.
events() {
    awk -v n="$1" 'BEGIN {
        ORS = "\r\n"
        print "BEGIN:VCALENDAR"; print "VERSION:2.0"; print "PRODID:-//Bench//import//EN"
        for (i = 0; i < n; i++) {
            print "BEGIN:VEVENT"; print "UID:event-" i "@bench.example"; print "DTSTAMP:20261201T120000Z"
            printf "DTSTART;VALUE=DATE:2027%02d%02d\r\n", i % 12 + 1, i % 28 + 1
            print "SUMMARY:Event number " i
            if (i % 3 == 0) print "RRULE:FREQ=YEARLY"
            print "END:VEVENT"
        }
        print "END:VCALENDAR"
    }'
}

# The count of a shape that gives about BYTES (the bytes of one unit).
countFor() {
    case $1 in
        line) echo "$2" ;;
        zones) echo $(($2 / 152 > 0 ? $2 / 152 : 1)) ;;
        events) echo $(($2 / 148 > 0 ? $2 / 148 : 1)) ;;
    esac
}

# measure FILE: "seconds kilobytes" of the median run by time.
measure() {
    local i start
    for ((i = 0; i < runs; i++)); do
        : >"$work/kivo/kivo.dat"
        start=$(date +%s%N)
        /usr/bin/time -o "$work/time.txt" -f '%M' env KIVODIR="$work/kivo/" LD_PRELOAD="$fakelib" \
            FAKETIME="$clock" "$ics" import "$1" >/dev/null 2>"$work/import.err" || true
        awk -v s="$start" -v e="$(date +%s%N)" -v kb="$(tail -n1 "$work/time.txt")" \
            'BEGIN { printf "%.3f %d\n", (e - s) / 1e9, kb }' 
    done | sort -n | awk -v m=$((runs / 2 + 1)) 'NR == m'
}

rows=()
for shape in "${shapes[@]}"; do
    case $shape in
        line) named=$((10 * MiB)) ;;
        zones) named=100000 ;;
        events) named=1000000 ;;
        *) say "unknown shape $shape"; exit 2 ;;
    esac
    counts=()
    for bytes in $KiB $((16 * KiB)) $((256 * KiB)) $((4 * MiB)) $((64 * MiB)); do
        counts+=("$(countFor "$shape" "$bytes")")
    done
    counts+=("$named")
    mapfile -t counts < <(printf '%s\n' "${counts[@]}" | sort -n | uniq)
    for count in "${counts[@]}"; do
        file=$work/$shape-$count.ics
        "$shape" "$count" >"$file"
        size=$(stat -c %s "$file")
        read -r seconds kb < <(measure "$file")
        lines=$(wc -l <"$work/kivo/kivo.dat")
        say "$shape $count: $size bytes, $seconds s, $kb KB, $lines reminders"
        rows+=("$(awk -v shape="$shape" -v count="$count" -v size="$size" -v s="$seconds" -v kb="$kb" -v added="$lines" 'BEGIN {
            mib = size / 1048576
            printf "| %s | %d | %.3f | %d | %.3f | %.1f | %.3f | %.1f |", shape, count, mib, added, s, kb / 1024,
                (mib > 0 ? s / mib : 0), kb * 1024 / size
        }')")
        rm -f "$file"
    done
done

{
    echo "kivo-ics import into an empty data file, median of $runs runs, today $today."
    echo "count: the line's bytes, the VTIMEZONEs, the events; time per MiB level = linear."
    echo
    echo "| shape | count | input (MiB) | reminders added | time (s) | peak memory (MiB) | s per MiB | memory / input |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    printf '%s\n' "${rows[@]}"
} | tee "$work/results.md"
