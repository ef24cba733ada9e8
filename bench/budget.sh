#!/usr/bin/env bash
# kivo-ics against the budgets a person feels, beside calcurse's export of the
# same events, in one run.
#
#   bench/budget.sh [COUNT...]        (default: 1000 10000 100000)
#
# For each count it generates the reminder set of bench/run.sh (bench/gen.cpp
# through bench/common.sh: the same sets, clock and faketime preload), exports
# it once, and imports that export once with `calcurse -i` into a calcurse
# data and configuration folder of its own under the work folder (-D, -C:
# nothing in $HOME is read or written). It checks that calcurse then exports
# the same events (bench/ics_events.py: start, rule, excluded and added dates,
# summary) and counts what calcurse cannot hold. Then one hyperfine run per
# count times:
#
#   export         kivo-ics export, the calendar to standard output
#   export -o      kivo-ics export -o FILE into the file it wrote before
#   calcurse -x    calcurse --read-only -x, its calendar to standard output
#   vdir, same     kivo-ics export --vdir DIR on a vdir it wrote before
#   sync, same     kivo-ics sync --vdir DIR after a sync into DIR (only when
#                  `kivo-ics --help` offers sync)
#
# and, up to KIVO_BENCH_FRESH_MAX reminders (default 10000; one run at
# 100,000 is about 100 s of the disk's time), a few runs each of a first
# export --vdir and a first sync into an empty folder, beside the floor of
# the disk (kivo_floor --files: as many files of the same mean size, each
# written, synced and renamed). strace, when present, counts the syncs of
# one first export and one first sync.
#
# It prints markdown tables: the medians with their interquartile range (the
# machine's spread), the budgets with ok or MISS, and the growth from one
# count to the next; they stay in $WORK/results.md.
#
# Environment: KIVO_BENCH_SOURCE (the tree to build, default this one),
# KIVO_BENCH_BUILD (default SOURCE/build-bench), KIVO_BENCH_WORK (default
# $KIVO_BENCH_BUILD/budget), KIVO_BENCH_SEED (2026), KIVO_BENCH_WARMUP (3),
# KIVO_BENCH_JOBS (build jobs, default every core), KIVO_BENCH_FRESH_MAX
# (10000), KIVO_BENCH_FRESH_RUNS (5). Takes about ten minutes for the
# default counts, three of them calcurse's one import of 100,000 events;
# nothing here runs in CI.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/common.sh"
need calcurse calcurse
root=$(cd "${KIVO_BENCH_SOURCE:-$here}" && pwd)
build=${KIVO_BENCH_BUILD:-$root/build-bench}
work=${KIVO_BENCH_WORK:-$build/budget}
warmup=${KIVO_BENCH_WARMUP:-3}
fresh_max=${KIVO_BENCH_FRESH_MAX:-10000}
fresh_runs=${KIVO_BENCH_FRESH_RUNS:-5}
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000 100000)

buildTree "$root" "$build"
cmake --build "$build" -j "$jobs" --target kivo-ics >/dev/null
ics=$build/kivo-ics
gen=$build/bench/kivo_bench_gen
floor=$build/bench/kivo_floor
[ -x "$ics" ] || { say "no kivo-ics in $build (is libical-dev installed?)"; exit 1; }
events_of="python3 $here/bench/ics_events.py"
# The sync rows need a kivo-ics that offers sync.
has_sync=
"$ics" --help | grep -q 'kivo-ics sync' && has_sync=1
[ -n "$has_sync" ] || say "kivo-ics has no sync: its rows are left out"
has_strace=
command -v strace >/dev/null && has_strace=1

# stats JSON: one line per command of a hyperfine JSON export,
# "NAME MEDIAN Q1 Q3 RUNS", milliseconds.
stats() {
    python3 - "$1" <<'EOF'
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    t = sorted(x * 1000 for x in r["times"])
    q = statistics.quantiles(t, n=4) if len(t) > 1 else [t[0]] * 3
    print(r["command"], "%.1f" % statistics.median(t), "%.1f" % q[0], "%.1f" % q[2], len(t))
EOF
}
declare -A med q1 q3 runs
readStats() {  # readStats N JSON
    local name m a b r
    while read -r name m a b r; do
        med[$1,$name]=$m q1[$1,$name]=$a q3[$1,$name]=$b runs[$1,$name]=$r
    done < <(stats "$2")
}
cell() {  # cell N NAME: "median (q1 to q3)", or a dash
    [ -n "${med[$1,$2]:-}" ] && printf '%s (%s to %s)' "${med[$1,$2]}" "${q1[$1,$2]}" "${q3[$1,$2]}" || printf -- '-'
}
# syncs COMMAND...: the fsync and fdatasync calls of one run.
syncs() {
    [ -n "$has_strace" ] || { echo "-"; return; }
    strace -f -qq -e trace=fsync,fdatasync,syncfs,sync -o "$work/strace.out" "$@" >/dev/null
    wc -l <"$work/strace.out"
}

mkdir -p "$work"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A events files bytes lost_alarms rdates skipped fsyncs sync_fsyncs

for n in "${counts[@]}"; do
    dir=$work/$n
    say "== $n reminders"
    generate "$gen" "$n" "$dir"
    fake "$ics" export >"$dir/export.ics"
    fake "$ics" export -o "$dir/target.ics"
    cmp -s "$dir/export.ics" "$dir/target.ics" || say "warning: export to standard output and to a file differ"
    events[$n]=$(grep -c '^BEGIN:VEVENT' "$dir/export.ics" || true)

    # calcurse holds the same events, imported once from kivo-ics's export.
    mkdir -p "$dir/calcurse/data" "$dir/calcurse/conf"
    calcurse -D "$dir/calcurse/data" -C "$dir/calcurse/conf" -i "$dir/export.ics" >"$dir/calcurse/import.log" 2>&1
    skipped[$n]=$(sed -n 's|.* / \([0-9]*\) skipped.*|\1|p' "$dir/calcurse/import.log")
    calcurse --read-only -D "$dir/calcurse/data" -C "$dir/calcurse/conf" -x >"$dir/calcurse.ics"
    if ! cmp -s <($events_of "$dir/export.ics" | LC_ALL=C sort) <($events_of "$dir/calcurse.ics" | LC_ALL=C sort); then
        say "warning: calcurse's export holds other events than kivo-ics's:"
        diff <($events_of "$dir/export.ics" | LC_ALL=C sort) <($events_of "$dir/calcurse.ics" | LC_ALL=C sort) | head -5 >&2 || true
    fi
    lost_alarms[$n]=$(($(grep -c '^BEGIN:VALARM' "$dir/export.ics" || true) - $(grep -c '^BEGIN:VALARM' "$dir/calcurse.ics" || true)))
    rdates[$n]=$(grep -c '^RDATE' "$dir/export.ics" || true)

    # The vdir as a regular run finds it: written before.
    fake "$ics" export --vdir "$dir/vdir"
    files[$n]=$(find "$dir/vdir" -name '*.ics' | wc -l)
    [ "${files[$n]}" = "${events[$n]}" ] || say "warning: the vdir holds ${files[$n]} files for ${events[$n]} events"
    bytes[$n]=$(find "$dir/vdir" -name '*.ics' -printf '%s\n' | awk '{ s += $1 } END { printf "%d", NR ? s / NR : 0 }')
    touch "$dir/settled"

    cmds=(-n export "$at $ics export"
        -n export-o "$at $ics export -o $dir/target.ics"
        -n calcurse "calcurse --read-only -D $dir/calcurse/data -C $dir/calcurse/conf -x"
        -n vdir-same "$at $ics export --vdir $dir/vdir")
    if [ -n "$has_sync" ]; then
        # The sync keeps a data file of its own, a copy of the generated one.
        mkdir -p "$dir/sync" "$dir/sync-fresh" "$dir/sync-vdir"
        cp "$dir/generated.dat" "$dir/sync/kivo.dat"
        fake env KIVODIR="$dir/sync/" "$ics" sync --vdir "$dir/sync-vdir" >/dev/null
        cp "$dir/sync/kivo.dat" "$dir/sync/synced.dat"
        touch "$dir/synced"
        cmds+=(-n sync-same "$at KIVODIR=$dir/sync/ $ics sync --vdir $dir/sync-vdir")
    fi
    hyperfine -N --style basic --warmup "$warmup" --export-json "$dir/times.json" "${cmds[@]}" \
        >"$dir/hyperfine.log" 2>&1 || { cat "$dir/hyperfine.log" >&2; exit 1; }
    readStats "$n" "$dir/times.json"
    [ -z "$(find "$dir/vdir" -newer "$dir/settled")" ] || say "warning: an export --vdir changed the vdir"
    if [ -n "$has_sync" ]; then
        cmp -s "$dir/sync/kivo.dat" "$dir/sync/synced.dat" || say "warning: a sync that should change nothing changed the data file"
        [ -z "$(find "$dir/sync-vdir" -name '*.ics' -newer "$dir/synced")" ] ||
            say "warning: a sync that should change nothing wrote files"
    fi

    # Into an empty folder: a file made and synced per event, beside the
    # least the disk takes for as many safe files of that size.
    if [ "$n" -le "$fresh_max" ]; then
        fsyncs[$n]=$(rm -rf "$dir/fresh" && syncs env LD_PRELOAD="$fakelib" FAKETIME="$clock" "$ics" export --vdir "$dir/fresh")
        fresh=(--prepare "rm -rf $dir/fresh" -n vdir-first "$at $ics export --vdir $dir/fresh"
            --prepare "rm -rf $dir/floor" -n disk-floor "$floor --files $dir/floor ${events[$n]} ${bytes[$n]}")
        if [ -n "$has_sync" ]; then
            sync_fsyncs[$n]=$(rm -rf "$dir/sync-fresh/vdir" && mkdir "$dir/sync-fresh/vdir" &&
                cp "$dir/generated.dat" "$dir/sync-fresh/kivo.dat" &&
                syncs env LD_PRELOAD="$fakelib" FAKETIME="$clock" KIVODIR="$dir/sync-fresh/" "$ics" sync --vdir "$dir/sync-fresh/vdir")
            fresh+=(--prepare "sh -c 'rm -rf $dir/sync-fresh/vdir && mkdir $dir/sync-fresh/vdir && cp $dir/generated.dat $dir/sync-fresh/kivo.dat'"
                -n sync-first "$at KIVODIR=$dir/sync-fresh/ $ics sync --vdir $dir/sync-fresh/vdir")
        fi
        hyperfine -N --style basic --warmup 1 --runs "$fresh_runs" --export-json "$dir/fresh.json" "${fresh[@]}" \
            >"$dir/fresh.log" 2>&1 || { cat "$dir/fresh.log" >&2; exit 1; }
        readStats "$n" "$dir/fresh.json"
    fi
done

perFile() {  # perFile N NAME: milliseconds per file of a first write
    [ -n "${med[$1,$2]:-}" ] && awk -v t="${med[$1,$2]}" -v f="${files[$1]}" 'BEGIN { printf "%.3f", t / f }' || printf -- '-'
}
verdict() { awk -v x="$1" -v limit="$2" 'BEGIN { print (x != "" && x <= limit ? "ok" : "MISS") }'; }

{
    echo "Medians in milliseconds (interquartile range), seed $seed, today $today; warm-up $warmup, then at"
    echo "least 10 runs and 3 s of each command, one hyperfine run per count; the first writes into an empty"
    echo "folder $fresh_runs runs each after one warm-up."
    echo
    echo "| reminders | events | export | export -o | calcurse -x | export / calcurse | export --vdir, same | sync, same |"
    echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
    for n in "${counts[@]}"; do
        echo "| $n | ${events[$n]} | $(cell "$n" export) | $(cell "$n" export-o) | $(cell "$n" calcurse) |" \
            "$(awk -v a="${med[$n,export]}" -v b="${med[$n,calcurse]}" 'BEGIN { printf "%.2f", a / b }') |" \
            "$(cell "$n" vdir-same) | $(cell "$n" sync-same) |"
    done
    echo
    echo "Into an empty folder (one file per event; the floor writes as many files of the mean size, each synced):"
    echo
    echo "| reminders | files | mean size | export --vdir, first | per file | syncs | sync, first | per file | syncs | disk floor | per file |"
    echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    for n in "${counts[@]}"; do
        [ "$n" -le "$fresh_max" ] || continue
        echo "| $n | ${files[$n]} | ${bytes[$n]} B | $(cell "$n" vdir-first) | $(perFile "$n" vdir-first) | ${fsyncs[$n]} |" \
            "$(cell "$n" sync-first) | $(perFile "$n" sync-first) | ${sync_fsyncs[$n]:--} | $(cell "$n" disk-floor) | $(perFile "$n" disk-floor) |"
    done
    echo
    echo "What calcurse holds of kivo-ics's export (imported once with calcurse -i; the events compared as"
    echo "start, rule, excluded and added dates and summary):"
    echo
    echo "| reminders | events | skipped by calcurse -i | alarms lost (all-day events carry none) | RDATE events |"
    echo "|---:|---:|---:|---:|---:|"
    for n in "${counts[@]}"; do
        echo "| $n | ${events[$n]} | ${skipped[$n]:-?} | ${lost_alarms[$n]} | ${rdates[$n]} |"
    done
    echo
    echo "Budgets:"
    echo
    echo "| budget | measured | verdict |"
    echo "|---|---:|---|"
    for n in "${counts[@]}"; do
        case $n in
        1000) echo "| export of 1,000 reminders under 50 ms | ${med[$n,export]} ms | $(verdict "${med[$n,export]}" 50) |" ;;
        10000)
            echo "| export of 10,000 reminders no slower than calcurse -x | ${med[$n,export]} ms, calcurse ${med[$n,calcurse]} ms |" \
                "$(verdict "${med[$n,export]}" "${med[$n,calcurse]}") |"
            echo "| export --vdir that changes nothing, 10,000 reminders, under 300 ms | ${med[$n,vdir-same]} ms |" \
                "$(verdict "${med[$n,vdir-same]}" 300) |"
            if [ -n "$has_sync" ]; then
                echo "| sync that changes nothing, 10,000 reminders, under 300 ms | ${med[$n,sync-same]} ms |" \
                    "$(verdict "${med[$n,sync-same]}" 300) |"
            fi
            if [ "$n" -le "$fresh_max" ]; then
                for first in vdir-first sync-first; do
                    [ -n "${med[$n,$first]:-}" ] || continue
                    s=${fsyncs[$n]}
                    [ "$first" = sync-first ] && s=${sync_fsyncs[$n]}
                    label="first export --vdir"
                    [ "$first" = sync-first ] && label="first sync"
                    ok=$(awk -v s="$s" -v f="${files[$n]}" -v t="${med[$n,$first]}" -v d="${med[$n,disk-floor]}" \
                        'BEGIN { print ((s == "-" || s <= f + 3) && t <= 2 * d ? "ok" : "MISS") }')
                    echo "| $label of 10,000 reminders bounded by the disk: at most one sync a file (and a few more)," \
                        "within 2 x the disk floor | $(perFile "$n" "$first") ms a file, $s syncs for ${files[$n]} files," \
                        "floor $(perFile "$n" disk-floor) ms a file | $ok |"
                done
            fi
            ;;
        esac
    done
    for ((i = 1; i < ${#counts[@]}; i++)); do
        a=${counts[i - 1]} b=${counts[i]}
        for name in export export-o vdir-same sync-same; do
            [ -n "${med[$b,$name]:-}" ] || continue
            echo "| $name grows linearly from $a to $b (at most $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%g", b / a }') x) |" \
                "$(awk -v x="${med[$a,$name]}" -v y="${med[$b,$name]}" 'BEGIN { printf "%.2f x", y / x }') |" \
                "$(awk -v x="${med[$a,$name]}" -v y="${med[$b,$name]}" -v a="$a" -v b="$b" 'BEGIN { print (y / x <= b / a ? "ok" : "MISS") }') |"
        done
    done
    echo
    commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
    git -C "$root" diff --quiet HEAD -- src 2>/dev/null || commit="$commit, src/ with uncommitted changes"
    echo "KIVO at $commit, built Release; libical $(pkg-config --modversion libical 2>/dev/null || echo unknown);" \
        "$(calcurse --version | head -n1 | cut -d' ' -f1-2)." \
        "Load average at the start: $load_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
    echo "Machine: $(nproc) x $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1), $(uname -sr);" \
        "$(hyperfine --version), data in $work ($(df -T "$work" | awk 'NR == 2 { print $2 }'))."
} | tee "$work/results.md"
