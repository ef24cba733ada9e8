#!/usr/bin/env bash
# What completion and --json cost, over the 10,000 reminders of bench/gen.cpp
# made for 22 December 2026, every run at that date:
#   - kivo --complete as the shell runs it on TAB, as the process: every text
#     after /D, the texts beginning "Pay" (each checked against every
#     reminder for a second match), and one text. Target: within 20 ms.
#   - kivo --json against the listing. Target: within 1.5 times its time.
#
#   bench/complete.sh        (prints the two tables in markdown)
#
# Environment as bench/run.sh: KIVO_BENCH_BUILD, KIVO_BENCH_WORK,
# KIVO_BENCH_SEED, KIVO_BENCH_WARMUP, KIVO_BENCH_JOBS. Nothing here runs in CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KIVO_BENCH_BUILD:-$root/build-bench}
work=${KIVO_BENCH_WORK:-$build/complete}
warmup=${KIVO_BENCH_WARMUP:-3}
. "$root/bench/common.sh"
buildTree "$root" "$build"
kivo=$build/kivo
gen=$build/bench/kivo_bench_gen

run() {  # run JSON COMMAND...: hyperfine's mean and spread of each, in ms
    hyperfine -N --style none --warmup "$warmup" --export-json "$1" "${@:2}" >/dev/null 2>&1
    python3 - "$1" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%.2f %.2f" % (r["mean"] * 1000, r["stddev"] * 1000))
PY
}

mkdir -p "$work"
generate "$gen" 10000 "$work/10000"
checkRuns "$kivo" "$work/10000"
base="env KIVODIR=$KIVODIR $at $kivo"
count() { fake env KIVODIR="$KIVODIR" "$kivo" "$@" | wc -l; }
all=$(count --complete /D '')
pay=$(count --complete /D Pay)
one=$(count --complete /D 'Call Anna')
rows=$(count)
mapfile -t times < <(run "$work/complete.json" "$base --complete /D ''" "$base --complete /D Pay" \
    "$base --complete /D 'Call Anna'" "$base" "$base --json" | tr ' ' '\n')
{
    echo "| 10,000 reminders | candidates | ms | ± |"
    echo "|---|---:|---:|---:|"
    echo "| \`kivo --complete /D ''\` | $all | ${times[0]} | ${times[1]} |"
    echo "| \`kivo --complete /D Pay\` | $pay | ${times[2]} | ${times[3]} |"
    echo "| \`kivo --complete /D 'Call Anna'\` | $one | ${times[4]} | ${times[5]} |"
    echo
    echo "| 10,000 reminders | rows | ms | ± |"
    echo "|---|---:|---:|---:|"
    echo "| the listing | $rows | ${times[6]} | ${times[7]} |"
    echo "| \`kivo --json\` | $rows | ${times[8]} | ${times[9]} |"
    python3 -c "print('| ratio | | %.2f | |' % (${times[8]} / ${times[6]}))"
} | tee "$work/results.md"
