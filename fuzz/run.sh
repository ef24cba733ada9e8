#!/bin/sh
# Runs KIVO's fuzz targets from a build made with -DKIVO_FUZZ=ON (the "fuzz"
# preset builds one in build-fuzz).
#
#   fuzz/run.sh [-b BUILD_DIR] [-w WORK_DIR] [-s SECONDS] [-j WORKERS] [TARGET...]
#
# TARGET is line, datafile, variable or import (all four when none is named;
# import where libical is there to build it); the
# targets run side by side, each for SECONDS (default 600). With one worker
# (the default) a target stops at its first crash; with more, it goes on
# through crashes, timeouts and out-of-memory inputs and the run fails at the
# end if any were found. The corpus grows in WORK_DIR/<target>/corpus (default
# WORK_DIR: BUILD_DIR/fuzz-work) and is reused by later runs; the inputs found
# by a run are in WORK_DIR/<target>/artifacts. A crashing or slow input worth
# keeping is copied by hand to fuzz/regressions/<target>/, which the test step
# replays.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(dirname "$here")/build-fuzz
workRoot=
seconds=600
workers=1
while getopts b:w:s:j: option; do
    case $option in
        b) build=$OPTARG ;;
        w) workRoot=$OPTARG ;;
        s) seconds=$OPTARG ;;
        j) workers=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -eq 0 ]; then
    set -- line datafile variable
    if [ -x "$build/fuzz/fuzz_import" ]; then set -- "$@" import; fi
fi
[ -n "$workRoot" ] || workRoot=$build/fuzz-work

# The longest input each target is given: a data-file line, a data file, a
# KIVO value, a calendar.
maxLength() {
    case $1 in
        line) echo 512 ;;
        datafile) echo 16384 ;;
        variable) echo 2048 ;;
        import) echo 16384 ;;
        *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
    esac
}

dictionary() {
    case $1 in
        line | datafile) echo "$here/dict/reminders.dict" ;;
        variable) echo "$here/dict/variable.dict" ;;
        import) echo "$here/dict/icalendar.dict" ;;
    esac
}

runTarget() {
    target=$1
    binary=$build/fuzz/fuzz_$target
    work=$workRoot/$target
    [ -x "$binary" ] || { echo "no $binary: build with -DKIVO_FUZZ=ON first" >&2; return 2; }
    rm -rf "$work/artifacts"
    mkdir -p "$work/corpus" "$work/artifacts"
    set -- -max_total_time="$seconds" -timeout=5 -report_slow_units=2 -rss_limit_mb=2048 \
        -max_len="$(maxLength "$target")" -dict="$(dictionary "$target")" \
        -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus"
    if [ "$workers" -gt 1 ]; then
        set -- "$@" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1
    fi
    # The first corpus directory receives new inputs; seeds and regressions are
    # only read. Absolute paths: the targets change their working directory.
    for kept in "$here/corpus/$target" "$here/regressions/$target"; do
        if [ -d "$kept" ]; then set -- "$@" "$kept"; fi
    done
    if (cd "$work" && "$binary" "$@") >"$work/log" 2>&1; then status=0; else status=$?; fi
    # Inputs slower than two seconds are listed; crashes, leaks, timeouts and
    # out-of-memory inputs fail the run.
    slow=$(find "$work/artifacts" -type f -name 'slow-unit-*' | wc -l)
    found=$(find "$work/artifacts" -type f ! -name 'slow-unit-*' | wc -l)
    echo "fuzz $target: status $status; $found failing and $slow slow input(s) in $work/artifacts; log in $work/log"
    if [ "$status" -eq 0 ] && [ "$found" -eq 0 ]; then return 0; fi
    grep -a -m 3 -A 4 -E '^== kivo fuzz|^==[0-9]+==ERROR|runtime error:|^Running: ' "$work/log" || true
    return 1
}

# The targets' scratch directories, removed at the end even when a crash kept
# a target from removing its own; in memory where possible, as runs sync files.
if [ -d /dev/shm ]; then scratch=$(mktemp -d /dev/shm/kivo-fuzz.XXXXXX); else scratch=$(mktemp -d); fi
trap 'rm -rf "$scratch"' EXIT
export KIVO_FUZZ_SCRATCH="$scratch"

pids=
for target in "$@"; do
    runTarget "$target" &
    pids="$pids $!"
done
failed=0
for pid in $pids; do
    wait "$pid" || failed=1
done
exit $failed
