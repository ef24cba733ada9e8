#!/usr/bin/env bash
# Speed of kivo-ics export and import beside a kivo run that rewrites the same
# data file.
#
#   bench/ics.sh [COUNT...]        (default: 1000 10000 100000)
#
# For each count it generates the reminder set of bench/run.sh (bench/gen.cpp,
# through bench/common.sh: the same sets, clock and faketime preload) and times
# in one hyperfine run: kivo /U, kivo-ics export to a file (-o) that holds the
# same calendar already, the same into a file that differs in its last bytes
# (read to the end, then replaced), kivo-ics export --vdir on a vdir it wrote
# before (none changes), kivo-ics sync --vdir on the same
# vdir (what runs at every login: its record spares making the events whose
# line and file are unchanged; budget under 300 ms at 10,000 reminders), and
# kivo-ics import of that export into an empty data file (each run starts from
# the empty file; the events kivo's language cannot say exactly are skipped, as
# they would be for a user, so the import's status is 2 and is not taken as a
# failure). It checks first that the export to standard output and to the
# file are the same bytes, and that the vdir holds one file per event. It
# prints markdown tables of medians (the export's budget: under 50 ms at
# 1,000 reminders), of the ratios to kivo /U and of the growth from one count
# to the next, and keeps them in $WORK/results.md.
#
# Environment: KIVO_BENCH_SOURCE (the source tree to build, default this one;
# give another worktree for numbers of another commit), KIVO_BENCH_BUILD
# (default SOURCE/build-bench), KIVO_BENCH_WORK (default $KIVO_BENCH_BUILD/ics),
# KIVO_BENCH_SEED (default 2026), KIVO_BENCH_WARMUP (default 3), KIVO_BENCH_JOBS
# (build jobs, default every core),
# KIVO_BENCH_FRESH=1 also times one export --vdir into an empty folder per
# count (a file written and synced per reminder: the disk's time, not ours).
# Takes about a minute for the default counts; nothing here runs in CI.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/common.sh"
root=$(cd "${KIVO_BENCH_SOURCE:-$here}" && pwd)
build=${KIVO_BENCH_BUILD:-$root/build-bench}
work=${KIVO_BENCH_WORK:-$build/ics}
warmup=${KIVO_BENCH_WARMUP:-3}
fresh=${KIVO_BENCH_FRESH:-}
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000 100000)

buildTree "$root" "$build"
cmake --build "$build" -j "$jobs" --target kivo-ics >/dev/null
kivo=$build/kivo
ics=$build/kivo-ics
gen=$build/bench/kivo_bench_gen
[ -x "$ics" ] || { say "no kivo-ics in $build (is libical-dev installed?)"; exit 1; }

median() {  # median CSV NAME -> milliseconds
    awk -F, -v name="$2" '$1 == name { printf "%.1f", $4 * 1000 }' "$1"
}

mkdir -p "$work"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
rows=()
rows_growth=()
declare -A t

for n in "${counts[@]}"; do
    dir=$work/$n
    say "== $n reminders"
    generate "$gen" "$n" "$dir"
    fake "$kivo" /U >/dev/null 2>&1

    fake "$ics" export >"$dir/stdout.ics"
    fake "$ics" export -o "$dir/export.ics"
    cmp -s "$dir/stdout.ics" "$dir/export.ics" || say "warning: export to standard output and to a file differ"
    events=$(grep -c '^BEGIN:VEVENT' "$dir/export.ics" || true)
    t[$n,fresh]=""
    if [ -n "$fresh" ]; then
        rm -rf "$dir/vdir"
        start=$(date +%s%N)
        fake "$ics" export --vdir "$dir/vdir"
        t[$n,fresh]=$(awk -v s="$start" -v e="$(date +%s%N)" 'BEGIN { printf "%.1f", (e - s) / 1e6 }')
    else
        fake "$ics" export --vdir "$dir/vdir"
    fi
    files=$(find "$dir/vdir" -name '*.ics' | wc -l)
    [ "$files" = "$events" ] || say "warning: the vdir holds $files files for $events events"
    touch "$dir/settled"
    fake "$ics" sync --vdir "$dir/vdir"
    [ -z "$(find "$dir/vdir" -name '*.ics' -newer "$dir/settled")" ] || say "warning: the sync changed the vdir"
    # The import goes into a data file of its own, emptied before each run.
    mkdir -p "$dir/import"
    : >"$dir/import/kivo.dat"
    status=0
    fake env KIVODIR="$dir/import/" "$ics" import "$dir/export.ics" >/dev/null 2>"$dir/import.err" || status=$?
    [ "$status" -le 2 ] || { say "import failed:"; head -3 "$dir/import.err" >&2; exit 1; }
    imported=$(wc -l <"$dir/import/kivo.dat")

    # A calendar file that differs from the export in its last bytes: the
    # export reads it to the end, then writes the whole calendar.
    sed 's/^END:VCALENDAR/END:VCALENDaR/' "$dir/export.ics" >"$dir/changed.ics"

    csv=$dir/times.csv
    hyperfine -N -i --style basic --warmup "$warmup" --export-csv "$csv" \
        --prepare true -n kivo-rewrite "$at $kivo /U" \
        --prepare true -n export "$at $ics export -o $dir/export.ics" \
        --prepare "sh -c 'cp $dir/changed.ics $dir/target.ics && sync $dir/target.ics'" \
        -n export-changed "$at $ics export -o $dir/target.ics" \
        --prepare true -n export-vdir "$at $ics export --vdir $dir/vdir" \
        --prepare true -n sync "$at $ics sync --vdir $dir/vdir" \
        --prepare "truncate -s 0 $dir/import/kivo.dat" \
        -n import "$at KIVODIR=$dir/import/ $ics import $dir/export.ics" \
        >"$dir/hyperfine.log" 2>&1 || { cat "$dir/hyperfine.log" >&2; exit 1; }
    for name in kivo-rewrite export export-changed export-vdir sync import; do
        t[$n,$name]=$(median "$csv" "$name")
    done
    rows+=("$(awk -v n="$n" -v e="$events" -v w="${t[$n,kivo-rewrite]}" -v x="${t[$n,export]}" \
        -v c="${t[$n,export-changed]}" -v v="${t[$n,export-vdir]}" -v l="${t[$n,sync]}" \
        -v f="${t[$n,fresh]}" -v m="${t[$n,import]}" -v k="$imported" 'BEGIN {
        printf "| %d | %d | %.1f | %.1f%s | %.1f | %.1f | %.1f%s | %.1f (%d added) | %.2f | %.2f | %.2f | %.2f | %.2f |%s",
            n, e, w, x, (n == 1000 ? (x < 50 ? " ok" : " MISS") : ""), c, v, l,
            (n == 10000 ? (l < 300 ? " ok" : " MISS") : ""), m, k, x / w, c / w, v / w, l / w,
            m / w, (f == "" ? "" : sprintf(" %.0f |", f))
    }')")
done

for ((i = 1; i < ${#counts[@]}; i++)); do
    a=${counts[i - 1]}
    b=${counts[i]}
    rows_growth+=("$(awk -v a="$a" -v b="$b" -v wa="${t[$a,kivo-rewrite]}" -v wb="${t[$b,kivo-rewrite]}" \
        -v xa="${t[$a,export]}" -v xb="${t[$b,export]}" -v ca="${t[$a,export-changed]}" -v cb="${t[$b,export-changed]}" \
        -v va="${t[$a,export-vdir]}" -v vb="${t[$b,export-vdir]}" -v ma="${t[$a,import]}" -v mb="${t[$b,import]}" 'BEGIN {
        bound = b / a
        printf "| %d to %d | %.1f | %.2f | %.2f %s | %.2f %s | %.2f %s | %.2f %s |",
            a, b, bound, wb / wa, xb / xa, (xb / xa <= bound ? "ok" : "MISS"), cb / ca, (cb / ca <= bound ? "ok" : "MISS"),
            vb / va, (vb / va <= bound ? "ok" : "MISS"), mb / ma, (mb / ma <= bound ? "ok" : "MISS")
    }')")
done

{
    echo "Medians in milliseconds, one hyperfine run per count (warm-up $warmup, at least 10 runs each), seed $seed, today $today."
    echo "Budget: export -o of 1,000 reminders under 50 ms (marked ok or MISS), growing no faster than the count;"
    echo "the ratios to kivo /U on the same data file are for comparison."
    echo "export -o: into the file it wrote before, which already holds the calendar (left as it is);"
    echo "changed: into a file of the same size that differs in its last bytes (read to the end, then written whole);"
    echo "export --vdir is timed on a vdir it wrote before (every file read and hashed, no event made, none written);"
    echo "sync: kivo-ics sync --vdir on the same vdir, nothing changed (budget under 300 ms at 10,000 reminders: its record spares making the events);"
    echo "import reads the export into an empty data file (the events it cannot say exactly are skipped)."
    echo
    head="| reminders | events | kivo /U | export -o | changed | export --vdir | sync | import | export / kivo /U | changed / kivo /U | vdir / kivo /U | sync / kivo /U | import / kivo /U |"
    rule="|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    if [ -n "$fresh" ]; then
        echo "$head first vdir (1 run) |"
        echo "$rule---:|"
    else
        echo "$head"
        echo "$rule"
    fi
    printf '%s\n' "${rows[@]}"
    if [ ${#rows_growth[@]} -gt 0 ]; then
        echo
        echo "Growth of the median from one count to the next (linear allows the ratio of the counts)."
        echo
        echo "| step | linear allows | kivo /U | export -o | changed | export --vdir | import |"
        echo "|---|---:|---:|---:|---:|---:|---:|"
        printf '%s\n' "${rows_growth[@]}"
    fi
    echo
    commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
    git -C "$root" diff --quiet HEAD -- src 2>/dev/null || commit="$commit, src/ with uncommitted changes"
    echo "KIVO at $commit, built Release; libical $(pkg-config --modversion libical 2>/dev/null || echo unknown)." \
        "Load average at the start: $load_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
    echo "Machine: $(nproc) x $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1), $(uname -sr);" \
        "$(hyperfine --version), data in $work ($(df -T "$work" | awk 'NR == 2 { print $2 }'))."
} | tee "$work/results.md"
