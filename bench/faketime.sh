# faketime's preload library, sourced by every script of bench/ that runs
# programs under it. Each process given the library on its own makes a shared
# memory object and a semaphore in /dev/shm named after its process id, and
# one that ends without running its destructors (kivo ends with _Exit) leaves
# them there: thousands after a benchmark, and a later process given a reused
# id then fails with "sem_open: File exists". So every run here goes through
# one pair, made by the faketime launcher around a process that only waits,
# as long as the script lives; ending that process makes the launcher remove
# the pair, and it ends by itself once the script is gone, however it ended.
#
#   . bench/faketime.sh        sets fakelib and exports FAKETIME_SHARED;
#   releaseFaketime            (in the caller's EXIT trap) removes the pair.

fakelib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1)
[ -n "$fakelib" ] || { printf '%s\n' "missing libfaketime.so.1: apt-get install libfaketime" >&2; exit 1; }
command -v faketime >/dev/null || { printf '%s\n' "missing faketime: apt-get install faketime" >&2; exit 1; }

faketimeHolder=
releaseFaketime() {
    [ -n "$faketimeHolder" ] || return 0
    kill "$faketimeHolder" 2>/dev/null || true
    # The launcher removes the pair once its child has ended.
    local tries
    for tries in $(seq 50); do
        [ -e "/dev/shm/$faketimeShm" ] || [ -e "/dev/shm/sem.$faketimeSem" ] || break
        sleep 0.1
    done
    faketimeHolder=
}

faketimeNote=$(mktemp)
faketime '2000-01-01 00:00:00' sh -c \
    'printf "%s %s\n" "$$" "$FAKETIME_SHARED" >"$0"; while kill -0 "$1" 2>/dev/null; do sleep 1; done' \
    "$faketimeNote" "$$" </dev/null >/dev/null 2>&1 &
for _ in $(seq 100); do [ -s "$faketimeNote" ] && break; sleep 0.1; done
read -r faketimeHolder FAKETIME_SHARED <"$faketimeNote" || true
rm -f "$faketimeNote"
[ -n "$faketimeHolder" ] || { printf '%s\n' "the faketime launcher did not start" >&2; exit 1; }
export FAKETIME_SHARED
# "/faketime_sem_PID /faketime_shm_PID": the names as /dev/shm shows them.
faketimeSem=${FAKETIME_SHARED%% *}
faketimeSem=${faketimeSem#/}
faketimeShm=${FAKETIME_SHARED##* /}
