#!/usr/bin/env bash
# Two KIVO builds side by side: the listing run and the rewriting run (/U) of
# each, on the same generated sets, in one hyperfine run per count, so that
# both builds meet the same machine load.
#
#   bench/compare.sh BEFORE AFTER [COUNT...]        (default: 1000 100000)
#
# BEFORE and AFTER are source trees (a git worktree of each commit), each built
# as run.sh builds it, in TREE/build-bench. The sets come from AFTER's
# generator (bench/common.sh: the same sets, clock and checks as run.sh); before
# timing, the two builds must list the same bytes and rewrite the file to the
# same bytes. hyperfine runs each command's runs back to back, the two builds
# of a run next to each other. It prints a markdown table of medians with their
# interquartile range and the ratio AFTER / BEFORE, and keeps it in
# $WORK/results.md; a ratio is marked "in spread" when AFTER's median is at
# most BEFORE's third quartile, else "SLOWER".
# With valgrind installed, it also counts the instructions of one run of each
# (callgrind), a measure the machine's load does not disturb.
#
# Environment: KIVO_BENCH_WORK (data and results, default
# AFTER/build-bench/compare), KIVO_BENCH_SEED (default 2026),
# KIVO_BENCH_WARMUP (default 10), KIVO_BENCH_RUNS (least runs of each command,
# default 100). Takes about a minute once built; nothing here runs in CI.
set -euo pipefail

[ $# -ge 2 ] || { printf 'usage: %s BEFORE AFTER [COUNT...]\n' "$0" >&2; exit 2; }
. "$(cd "$(dirname "$0")" && pwd)/common.sh"
tree=("$(cd "$1" && pwd)" "$(cd "$2" && pwd)")
shift 2
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 100000)
work=${KIVO_BENCH_WORK:-${tree[1]}/build-bench/compare}
warmup=${KIVO_BENCH_WARMUP:-10}
runs=${KIVO_BENCH_RUNS:-100}

side=(before after)
kivo=()
commit=()
for i in 0 1; do
    buildTree "${tree[i]}" "${tree[i]}/build-bench"
    kivo[i]=${tree[i]}/build-bench/kivo
    commit[i]=$(git -C "${tree[i]}" rev-parse --short HEAD 2>/dev/null || echo unknown)
    git -C "${tree[i]}" diff --quiet HEAD -- src 2>/dev/null || commit[i]="${commit[i]}, src/ with uncommitted changes"
done
gen=${tree[1]}/build-bench/bench/kivo_bench_gen

# stats JSON NAME -> "median q1 q3" in milliseconds, quartiles interpolated
stats() {
    jq -r --arg name "$2" '
        def q(p): ((length - 1) * p) as $i | .[$i | floor] + (.[$i | ceil] - .[$i | floor]) * ($i - ($i | floor));
        .results[] | select(.command == $name) | .times | sort | map(. * 1000) |
        "\(q(0.5)) \(q(0.25)) \(q(0.75))"' "$1"
}

# instructions KIVO ARGS... -> the instructions one run executes, under callgrind
instructions() {
    fake valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$work/callgrind.log" "$@" >/dev/null 2>&1
    sed -n 's/.*Collected : *//p' "$work/callgrind.log"
}
counting=$(command -v valgrind >/dev/null && echo yes || true)

mkdir -p "$work"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
rows=()
counts_rows=()
for n in "${counts[@]}"; do
    dir=$work/$n
    say "== $n reminders"
    generate "$gen" "$n" "$dir"
    for i in 0 1; do
        fake "${kivo[i]}" >"$dir/${side[i]}.list" 2>&1 || say "warning: ${side[i]}'s listing run failed"
        fake "${kivo[i]}" /U >/dev/null 2>&1
        cp "$dir/kivo/kivo.dat" "$dir/${side[i]}.rewritten"
        checkRuns "${kivo[i]}" "$dir"
    done
    [ "$(kivoDue "${kivo[1]}" | wc -l)" -gt 0 ] || { say "KIVO listed nothing for $n reminders"; exit 1; }
    cmp -s "$dir/before.list" "$dir/after.list" || say "warning: the two builds list different output for $n reminders"
    cmp -s "$dir/before.rewritten" "$dir/after.rewritten" || say "warning: the two builds rewrite $n reminders differently"

    json=$dir/times.json
    hyperfine -N --style basic --warmup "$warmup" --min-runs "$runs" --export-json "$json" \
        -n before-list "$at ${kivo[0]}" -n after-list "$at ${kivo[1]}" \
        -n before-rewrite "$at ${kivo[0]} /U" -n after-rewrite "$at ${kivo[1]} /U" \
        >"$dir/hyperfine.log" 2>&1 || { cat "$dir/hyperfine.log" >&2; exit 1; }
    row="| $n |"
    for run in list rewrite; do
        read -r bm bq1 bq3 <<<"$(stats "$json" "before-$run")"
        read -r am aq1 aq3 <<<"$(stats "$json" "after-$run")"
        row+=$(awk -v bm="$bm" -v bq1="$bq1" -v bq3="$bq3" -v am="$am" -v aq1="$aq1" -v aq3="$aq3" 'BEGIN {
            printf " %.2f (%.2f to %.2f) | %.2f (%.2f to %.2f) | %.3f %s |",
                bm, bq1, bq3, am, aq1, aq3, am / bm, (am <= bq3 ? "in spread" : "SLOWER")
        }')
    done
    rows+=("$row")
    [ -n "$counting" ] || continue
    row="| $n |"
    for args in "" /U; do
        b=$(instructions "${kivo[0]}" $args)
        a=$(instructions "${kivo[1]}" $args)
        row+=$(awk -v b="$b" -v a="$a" 'function group(n,  s) {
                for (s = ""; length(n) > 3; n = substr(n, 1, length(n) - 3)) s = "," substr(n, length(n) - 2) s
                return n s
            }
            BEGIN { printf " %s | %s | %.3f |", group(b), group(a), a / b }')
    done
    counts_rows+=("$row")
done

{
    echo "Before: ${commit[0]}; after: ${commit[1]}; both built Release. Medians in milliseconds (interquartile range),"
    echo "one hyperfine run per count (warm-up $warmup, at least $runs runs each), seed $seed, today $today."
    echo
    echo "| reminders | list before | list after | list after / before | rewrite (/U) before | rewrite (/U) after | rewrite after / before |"
    echo "|---:|---:|---:|---:|---:|---:|---:|"
    printf '%s\n' "${rows[@]}"
    echo
    if [ ${#counts_rows[@]} -gt 0 ]; then
        echo "Instructions of one run (callgrind):"
        echo
        echo "| reminders | list before | list after | list after / before | rewrite before | rewrite after | rewrite after / before |"
        echo "|---:|---:|---:|---:|---:|---:|---:|"
        printf '%s\n' "${counts_rows[@]}"
        echo
    fi
    echo "Load average at the start: $load_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg)." \
        "Machine: $(nproc) x $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1), $(uname -sr); $(hyperfine --version)."
} | tee "$work/results.md"
