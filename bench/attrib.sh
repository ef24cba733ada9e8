#!/usr/bin/env bash
# What ATTRIB costs a run on a terminal: `kivo` and `kivo /L` with
# KIVO="ATTRIB:0,1;33,0" against the same runs without it, in a tmux pane (a
# real terminal, which answers the run's one cursor position query, the ANSI
# check).
#
#   bench/attrib.sh [RUNS] [ROUNDS]        (default: 200 runs, 7 rounds)
#
# hyperfine cannot be used here: it gives its commands no terminal on standard
# input, and without one ATTRIB has no effect. So the pane itself times the
# runs: each round runs a batch of RUNS runs of each of the four variants in
# turn, timed with bash's EPOCHREALTIME, and the median over the rounds of the
# time per run is reported, with the difference ATTRIB makes. Every run gets
# faketime's preload library at a fixed date (the same for all variants).
# Target: ATTRIB adds at most 5 ms to a run.
#
# Environment: KIVO_BENCH_BUILD (build directory, default build-bench),
# KIVO_BENCH_WORK (data and results, default $KIVO_BENCH_BUILD/attrib),
# KIVO_BENCH_JOBS (build jobs, default every core).
# Takes about a minute with the defaults; nothing here runs in CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KIVO_BENCH_BUILD:-$root/build-bench}
work=${KIVO_BENCH_WORK:-$build/attrib}
runs=${1:-200}
rounds=${2:-7}
clock="1988-11-27 12:00:00"
attrib="ATTRIB:0,1;33,0"

say() { printf '%s\n' "$*" >&2; }
command -v tmux >/dev/null || { say "missing tmux: apt-get install tmux"; exit 1; }
. "$root/bench/faketime.sh"
trap releaseFaketime EXIT

say "building (Release) in $build"
command -v ninja >/dev/null || { say "missing ninja: apt-get install ninja-build"; exit 1; }
# The presets' generator; a tree made before with another one is configured
# afresh (cmake refuses to change a tree's generator).
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_TESTS=OFF -DKIVO_WERROR=OFF >/dev/null
cmake --build "$build" -j "${KIVO_BENCH_JOBS:-$(nproc)}" --target kivo >/dev/null
kivo=$build/kivo

rm -rf "$work"
mkdir -p "$work"
# Two reminders due (today and tomorrow, so highlighted with ATTRIB), one
# later; nothing that expires, so no run rewrites the file.
cat >"$work/kivo.dat" <<'EOF'
(11/27/88)                      11/27/88  Pay the rent
(11/28/88)                  Mon */*/*     Staff meeting
(11/30/88)                      11/30/88  Dentist
EOF
before=$(stat -c %i.%Y "$work/kivo.dat")

# The pane's script: the four variants in turn, a batch each, round after round.
cat >"$work/pane.sh" <<EOF
cd '$work'
unset KIVO KIVODIR ZIVUZE
export FAKETIME_SHARED='$FAKETIME_SHARED'
plain() { LD_PRELOAD='$fakelib' FAKETIME='$clock' '$kivo' "\$@"; }
attrib() { LD_PRELOAD='$fakelib' FAKETIME='$clock' KIVO='$attrib' '$kivo' "\$@"; }
batch() {  # batch NAME FUNCTION ARGS...
    local name=\$1 failed=0 start end i
    shift
    start=\$EPOCHREALTIME
    for ((i = 0; i < $runs; i++)); do "\$@" || failed=\$((failed + 1)); done
    end=\$EPOCHREALTIME
    echo "\$name \$start \$end \$failed" >>times
}
attrib >/dev/null 2>&1  # warm the page cache
for ((round = 0; round < $rounds; round++)); do
    batch list plain
    batch list-attrib attrib
    batch calendar plain /L
    batch calendar-attrib attrib /L
done
clear
attrib
echo finished >done
exec sleep 600
EOF

socket=$work/tmux.sock
pane() { env -u TMUX tmux -S "$socket" "$@"; }
printf 'set -g status off\n' >"$work/tmux.conf"
pane -f "$work/tmux.conf" new-session -d -x 80 -y 24 "bash --norc --noprofile '$work/pane.sh'"
trap 'pane kill-server 2>/dev/null || true; releaseFaketime' EXIT
say "timing $rounds rounds of $runs runs per variant in a tmux pane"
for ((waited = 0; waited < 1800; waited++)); do
    [ -e "$work/done" ] && break
    sleep 1
done
[ -e "$work/done" ] || { say "the pane did not finish"; exit 1; }

# The last run, with ATTRIB, must show its highlight: the terminal answered.
pane capture-pane -p -e >"$work/screen"
grep -q $'\e\\[' "$work/screen" || { say "the ATTRIB run shows no highlight: did the terminal answer?"; exit 1; }
awk '$4 != 0 { bad = 1; print "failed runs in " $1 ": " $4 > "/dev/stderr" } END { exit bad }' "$work/times"
[ "$before" = "$(stat -c %i.%Y "$work/kivo.dat")" ] || say "warning: a run rewrote the data file"

# Median milliseconds per run over the rounds.
median() {
    awk -v name="$1" -v runs="$runs" '$1 == name { printf "%.4f\n", ($3 - $2) * 1000 / runs }' "$work/times" |
        sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
results=$work/results.md
{
    echo "Median wall time per run in milliseconds over $rounds rounds of $runs runs each, in an 80 x 24 tmux pane."
    echo "Target: ATTRIB adds at most 5 ms."
    echo
    echo "| command | without ATTRIB | with ATTRIB | difference | target |"
    echo "|---|---:|---:|---:|---|"
    for pair in "list:kivo" "calendar:kivo /L"; do
        name=${pair%%:*}
        without=$(median "$name")
        with=$(median "$name-attrib")
        awk -v c="${pair#*:}" -v a="$without" -v b="$with" \
            'BEGIN { d = b - a; printf "| `%s` | %.2f | %.2f | %+.2f | %s |\n", c, a, b, d, (d <= 5 ? "ok" : "MISS") }'
    done
    echo
    commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
    git -C "$root" diff --quiet HEAD -- src 2>/dev/null || commit="$commit, src/ with uncommitted changes"
    echo "KIVO at $commit, built Release; $(tmux -V); load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
    echo "Machine: $(nproc) x $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1), $(uname -sr)."
} | tee "$results"
