# What bench/run.sh and bench/compare.sh share, sourced by both: the tools,
# the Release build with the benchmark programs, the clock every timed command
# runs at, and a generated reminder set with the checks that a KIVO build
# reads it whole.

seed=${KIVO_BENCH_SEED:-2026}
today=2026-12-22
clock="$today 12:00:00"

say() { printf '%s\n' "$*" >&2; }

need() {  # need COMMAND PACKAGE
    command -v "$1" >/dev/null 2>&1 && return
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        say "installing $2"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$2" >/dev/null ||
            { apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$2" >/dev/null; }
    fi
    command -v "$1" >/dev/null 2>&1 || { say "missing $1: apt-get install $2"; exit 1; }
}
need hyperfine hyperfine
need faketime faketime
# The preload library, with the one pair of objects in /dev/shm that every run
# shares, removed when the script ends.
. "$(dirname "${BASH_SOURCE[0]}")/faketime.sh"
trap releaseFaketime EXIT

# The build goes with the presets' generator, on every core unless
# KIVO_BENCH_JOBS says how many (on a shared machine, say).
jobs=${KIVO_BENCH_JOBS:-$(nproc)}

configureTree() {  # configureTree SOURCE BUILD CMAKE_OPTION...: a Release tree with Ninja
    local source=$1 build=$2
    shift 2
    need ninja ninja-build
    # A tree made before with another generator is configured afresh (its
    # cache names the generator and cmake refuses to change it).
    if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
        say "configuring $build afresh for Ninja"
        rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    fi
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_TESTS=OFF -DKIVO_WERROR=OFF "$@" >/dev/null
}

buildTree() {  # buildTree SOURCE BUILD: kivo, the generator and the floor, Release
    say "building (Release) $1 in $2"
    configureTree "$1" "$2" -DKIVO_BENCH=ON
    cmake --build "$2" -j "$jobs" --target kivo kivo_bench_gen kivo_floor >/dev/null
}

# Nothing from the caller's settings may steer KIVO or remind.
unset KIVO ZIVUZE KIVODIR DOTREMINDERS || true
fake() { env LD_PRELOAD="$fakelib" FAKETIME="$clock" "$@"; }
at="env LD_PRELOAD=$fakelib 'FAKETIME=$clock'"  # the same, as hyperfine reads a command

# generate GEN COUNT DIR: the set of COUNT reminders made for today, as the
# data file the runs read (DIR/kivo/kivo.dat, where KIVODIR then points), a
# copy of it as generated (generated.dat) and for the floor (floor.dat), and
# as a remind file (reminders.rem).
generate() {
    rm -rf "$3"
    mkdir -p "$3/kivo"
    "$1" "$2" "$seed" "$3/kivo/kivo.dat" "$3/reminders.rem" "$today"
    cp "$3/kivo/kivo.dat" "$3/generated.dat"
    cp "$3/kivo/kivo.dat" "$3/floor.dat"
    export KIVODIR=$3/kivo/
}

# The due reminders' texts, one a line, sorted, from a KIVO build's listing.
kivoDue() { fake "$1" 2>/dev/null | sed -E 's|^[A-Z][a-z]{2} [ 0-9][0-9]/[0-9]{2}/[0-9]{2,4} ||' | LC_ALL=C sort; }

# checkRuns KIVO DIR: a rewrite keeps every line of the generated file, and a
# listing run leaves the file alone.
checkRuns() {
    local before
    fake "$1" /U >/dev/null 2>&1
    if ! cmp -s <(LC_ALL=C sort "$2/kivo/kivo.dat") <(LC_ALL=C sort "$2/generated.dat"); then
        say "warning: $1's rewrite differs from the generated file:"
        diff <(LC_ALL=C sort "$2/generated.dat") <(LC_ALL=C sort "$2/kivo/kivo.dat") | head -5 >&2 || true
    fi
    before=$(stat -c %i.%Y "$2/kivo/kivo.dat")
    fake "$1" >/dev/null 2>&1
    [ "$before" = "$(stat -c %i.%Y "$2/kivo/kivo.dat")" ] || say "warning: $1's listing run rewrote the file"
}
