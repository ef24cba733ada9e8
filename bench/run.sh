#!/usr/bin/env bash
# Side-by-side speed and memory of KIVO against remind(1) and a floor program.
#
#   bench/run.sh [COUNT...]        (default: 1000 10000 100000 1000000)
#
# For each count it generates the same reminder set as a KIVO data file and as a
# remind file (bench/gen.cpp), checks that both programs list the same due
# reminders, then times in one hyperfine run: a KIVO listing run, a KIVO run
# that rewrites the file (/U), remind listing what is due in the next 10 days
# (file order, its fastest way; and sorted by date with -g), the floor program
# (bench/floor.cpp), and a bare process start for reference. Every command runs
# with faketime's preload library at the date the files were made for (through
# env, not the faketime launcher, whose own fork and set-up cost about 3 ms a
# run, more than KIVO's whole run at 1,000 reminders; hyperfine itself cannot
# run under the library). Peak memory (max RSS) comes from /usr/bin/time, on
# runs without the library. It prints markdown tables of medians
# and of the ratios against the targets, and keeps them in $WORK/results.md.
# The tools, the build, the sets and their checks are bench/common.sh, shared
# with bench/compare.sh (two builds of KIVO side by side).
#
# Environment: KIVO_BENCH_BUILD (build directory, default build-bench),
# KIVO_BENCH_WORK (data and results, default $KIVO_BENCH_BUILD/data),
# KIVO_BENCH_SEED (default 2026), KIVO_BENCH_WARMUP (default 3),
# KIVO_BENCH_SORTED_MAX (largest count at which remind -g is timed like the
# others, default 100000; above it, one run on its own).
# Takes about ten minutes for the four default counts; nothing here runs in CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
build=${KIVO_BENCH_BUILD:-$root/build-bench}
work=${KIVO_BENCH_WORK:-$build/data}
warmup=${KIVO_BENCH_WARMUP:-3}
sorted_max=${KIVO_BENCH_SORTED_MAX:-100000}
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000 100000 1000000)

need remind remind
[ -x /usr/bin/time ] || need /usr/bin/time time

buildTree "$root" "$build"
kivo=$build/kivo
gen=$build/bench/kivo_bench_gen
floor=$build/bench/kivo_floor

# The due reminders' texts from remind's output (without its day banners and
# blank lines), to set beside KIVO's (kivoDue).
remindDue() { fake remind -q -h "$1" | grep -v -e '^$' -e '^Reminders for ' | LC_ALL=C sort; }

median() {  # median CSV NAME -> milliseconds
    awk -F, -v name="$2" '$1 == name { printf "%.1f", $4 * 1000 }' "$1"
}

mkdir -p "$work"
results=$work/results.md
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
rows_time=()
rows_growth=()
rows_memory=()
declare -A t

# What a run costs in memory before it reads anything: KIVO on an empty data
# file, and the floor program on an empty file (the C++ run-time alone).
# Memory is measured without the preload library, which alone adds about 1 MiB
# to a process's peak: on a set made for the machine's own date (what is due
# does not change what a run holds).
rss() { /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1 || true; tail -n1 "$work/rss"; }
realtoday=$(date +%F)
mkdir -p "$work/empty"
: >"$work/empty/kivo.dat"
: >"$work/empty/floor.dat"
m_base=$(KIVODIR=$work/empty/ rss "$kivo")
m_floor_base=$(rss "$floor" "$work/empty/floor.dat")

for n in "${counts[@]}"; do
    dir=$work/$n
    say "== $n reminders"
    generate "$gen" "$n" "$dir"

    # The same set: KIVO lists what remind lists.
    kivoDue "$kivo" >"$dir/kivo.due"
    remindDue "$dir/reminders.rem" >"$dir/remind.due"
    if [ ! -s "$dir/kivo.due" ]; then
        say "KIVO listed nothing for $n reminders (is the program finished?)"
        exit 1
    fi
    if ! cmp -s "$dir/kivo.due" "$dir/remind.due"; then
        say "warning: KIVO and remind list different reminders ($(wc -l <"$dir/kivo.due") against $(wc -l <"$dir/remind.due")):"
        diff "$dir/kivo.due" "$dir/remind.due" | head -5 >&2 || true
    fi
    checkRuns "$kivo" "$dir"

    # remind's sorted output costs it time that grows with the square of the
    # count (over a minute a run at 1,000,000): above sorted_max it is timed
    # once, on its own, for the record.
    csv=$dir/times.csv
    sorted=(-n remind-sorted "$at remind -q -h -g $dir/reminders.rem")
    [ "$n" -le "$sorted_max" ] || sorted=()
    hyperfine -N --style basic --warmup "$warmup" --export-csv "$csv" \
        -n kivo-list "$at $kivo" \
        -n kivo-rewrite "$at $kivo /U" \
        -n remind "$at remind -q -h $dir/reminders.rem" \
        "${sorted[@]}" \
        -n floor "$at $floor $dir/floor.dat" \
        -n start "$at /bin/true" \
        >"$dir/hyperfine.log" 2>&1 || { cat "$dir/hyperfine.log" >&2; exit 1; }
    if [ ${#sorted[@]} -eq 0 ]; then
        hyperfine -N --style basic --runs 1 --export-csv "$dir/sorted.csv" \
            -n remind-sorted "$at remind -q -h -g $dir/reminders.rem" >>"$dir/hyperfine.log" 2>&1
        t[$n,remind-sorted]="$(median "$dir/sorted.csv" remind-sorted)"
        t[$n,sorted-note]=" (1 run)"
    else
        t[$n,remind-sorted]=$(median "$csv" remind-sorted)
        t[$n,sorted-note]=""
    fi
    for name in kivo-list kivo-rewrite remind floor start; do
        t[$n,$name]=$(median "$csv" "$name")
    done

    mkdir -p "$dir/memory"
    "$gen" "$n" "$seed" "$dir/memory/kivo.dat" "$dir/memory/reminders.rem" "$realtoday"
    cp "$dir/memory/kivo.dat" "$dir/memory/floor.dat"
    bytes=$(stat -c %s "$dir/memory/kivo.dat")
    m_list=$(KIVODIR=$dir/memory/ rss "$kivo")
    m_rewrite=$(KIVODIR=$dir/memory/ rss "$kivo" /U)
    m_remind=$(rss remind -q -h "$dir/memory/reminders.rem")
    m_floor=$(rss "$floor" "$dir/memory/floor.dat")

    rows_time+=("$(awk -v n="$n" -v b="$bytes" -v l="${t[$n,kivo-list]}" -v w="${t[$n,kivo-rewrite]}" \
        -v r="${t[$n,remind]}" -v g="${t[$n,remind-sorted]}" -v gn="${t[$n,sorted-note]}" \
        -v f="${t[$n,floor]}" -v s="${t[$n,start]}" 'BEGIN {
        target = (n >= 10000) ? 0.5 : 1.0
        lr = l / r; wr = w / r; lf = l / f; wf = w / f
        printf "| %d | %.1f MiB | %.1f | %.1f | %.1f | %.1f%s | %.1f | %.1f | %.2f %s | %.2f %s | %.2f %s | %.2f %s |",
            n, b / 1048576, l, w, r, g, gn, f, s,
            lr, (lr <= target ? "ok" : "MISS"), wr, (wr <= target ? "ok" : "MISS"),
            lf, (lf <= 2 ? "ok" : "MISS"), wf, (wf <= 2 ? "ok" : "MISS")
    }')")
    rows_memory+=("$(awk -v n="$n" -v b="$bytes" -v l="$m_list" -v w="$m_rewrite" -v r="$m_remind" -v f="$m_floor" \
        -v base="$m_base" 'BEGIN {
        limit = (3 * b + 2 * 1048576) / 1024
        peak = (l > w) ? l : w
        grown = (peak - base) / (b / 1024)
        printf "| %d | %.1f MiB | %.1f MiB | %.1f MiB | %.1f MiB | %.2f %s | %.1f x | %.1f MiB | %.1f MiB |",
            n, b / 1048576, limit / 1024, l / 1024, w / 1024, peak / limit, (peak <= limit ? "ok" : "MISS"),
            grown, r / 1024, f / 1024
    }')")
done

# Growth from one count to the next against N log N.
for ((i = 1; i < ${#counts[@]}; i++)); do
    a=${counts[i - 1]}
    b=${counts[i]}
    rows_growth+=("$(awk -v a="$a" -v b="$b" -v la="${t[$a,kivo-list]}" -v lb="${t[$b,kivo-list]}" \
        -v wa="${t[$a,kivo-rewrite]}" -v wb="${t[$b,kivo-rewrite]}" -v ra="${t[$a,remind]}" -v rb="${t[$b,remind]}" \
        -v fa="${t[$a,floor]}" -v fb="${t[$b,floor]}" 'BEGIN {
        bound = (b * log(b)) / (a * log(a))
        printf "| %d to %d | %.1f | %.2f %s | %.2f %s | %.2f | %.2f |",
            a, b, bound, lb / la, (lb / la <= bound ? "ok" : "MISS"), wb / wa, (wb / wa <= bound ? "ok" : "MISS"),
            rb / ra, fb / fa
    }')")
done

{
    echo "Medians in milliseconds, one hyperfine run per count (warm-up $warmup, at least 10 runs each), seed $seed, today $today."
    echo "Targets: KIVO at most 0.5 x remind from 10,000 reminders (1.0 x at 1,000), at most 2 x the floor."
    echo
    echo "| reminders | data file | KIVO list | KIVO rewrite (/U) | remind | remind -g | floor | process start | list / remind | rewrite / remind | list / floor | rewrite / floor |"
    echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    printf '%s\n' "${rows_time[@]}"
    if [ ${#rows_growth[@]} -gt 0 ]; then
        echo
        echo "Growth of the median from one count to the next (target: no more than N log N allows)."
        echo
        echo "| step | N log N allows | KIVO list | KIVO rewrite | remind | floor |"
        echo "|---|---:|---:|---:|---:|---:|"
        printf '%s\n' "${rows_growth[@]}"
    fi
    echo
    echo "Peak memory (max RSS, one run each, without faketime: a set of the same count and seed made for $realtoday)."
    echo "Target: KIVO at most 3 x the data file's size + 2 MiB."
    echo "KIVO on an empty data file: $(awk -v k="$m_base" 'BEGIN { printf "%.1f", k / 1024 }') MiB;" \
        "the floor program on an empty file (C++ run-time alone): $(awk -v k="$m_floor_base" 'BEGIN { printf "%.1f", k / 1024 }') MiB."
    echo "\"Growth\" is KIVO's peak above its empty-file start, in multiples of the data file's size."
    echo
    echo "| reminders | data file | limit | KIVO list | KIVO rewrite | KIVO peak / limit | growth | remind | floor |"
    echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    printf '%s\n' "${rows_memory[@]}"
    echo
    commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
    git -C "$root" diff --quiet HEAD -- src 2>/dev/null || commit="$commit, src/ with uncommitted changes"
    echo "KIVO at $commit, built Release. Load average at the start: $load_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
    echo "Machine: $(nproc) x $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1), $(uname -sr);" \
        "$(remind -v 2>&1 | sed -n 's/^\(REMIND [0-9.]*\).*/\1/p' | head -n1 | tr 'A-Z' 'a-z'), $(hyperfine --version), data in $work ($(df -T "$work" | awk 'NR == 2 { print $2 }'))."
} | tee "$results"
