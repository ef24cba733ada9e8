#!/usr/bin/env bash
# The long fault and bad-input runs: the file-size limit at every byte count of
# a data file of 36 reminders, SIGKILL at random moments during runs that
# rewrite a data file of 1,000,000 reminders, 20 rounds of 30 runs at once,
# and 3,000 random data files, besides the fixed cases of the CI versions.
#
#   tests/long/faults.sh [build-directory]     (default: build-long)
#
# KIVO_KILL_ROUNDS=n sets the number of kills (default 100). The results end
# with a summary of the "kivo-long:" lines; the log stays in the build directory.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-long}

cmake -S . -B "$build" -DKIVO_WERROR=ON >/dev/null || exit 1
cmake --build "$build" -j2 --target kivo kivo_tests >/dev/null || exit 1

log="$build/long-faults.log"
started=$(date +%s)
KIVO_LONG_TESTS=1 "$build/kivo_tests" --gtest_filter='FaultRun.*:FaultPaths.*:BadInput.*' >"$log" 2>&1
status=$?
elapsed=$(( $(date +%s) - started ))

echo "== long fault and bad-input runs ($(date -u +%Y-%m-%d), ${elapsed} s, as $(id -un))"
grep -E '^\[ +(OK|FAILED) +\] [A-Za-z]+\.' "$log" | sed 's/^/  /'
grep '^kivo-long: ' "$log" | sed 's/^kivo-long: /  /'
if [ "$status" -ne 0 ]; then
    echo "== failures (details in $log)"
    grep -E '^/.*: Failure$' -A4 "$log" | head -60
fi
exit "$status"
