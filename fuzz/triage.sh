#!/bin/sh
# Replays the inputs a fuzz run found and groups them by what went wrong.
#
#   fuzz/triage.sh [-b BUILD_DIR] TARGET [INPUT_OR_DIRECTORY...]
#
# Without inputs, replays BUILD_DIR/fuzz-work/TARGET/artifacts. Prints, for
# each kind of failure, how many inputs show it and the smallest of them.
set -eu
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
build=$(dirname "$here")/build-fuzz
while getopts b: option; do
    case $option in
        b) build=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-b BUILD_DIR] TARGET [INPUT_OR_DIRECTORY...]" >&2; exit 2; }
target=$1
shift
[ $# -gt 0 ] || set -- "$build/fuzz-work/$target/artifacts"
binary=$build/fuzz/fuzz_$target

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export KIVO_FUZZ_SCRATCH="$scratch"

# One line per input: its size, the kind of its failure (numbers folded, so
# that the same fault with other values falls together), its path and the
# failure as reported.
find "$@" -type f | while read -r input; do
    report=$("$binary" -timeout=5 "$input" 2>&1 || true)
    what=$(printf '%s\n' "$report" | grep -a -m1 -E '^== kivo fuzz:|ERROR: (Address|Leak)Sanitizer|runtime error:|ERROR: libFuzzer: (timeout|out-of-memory)' ||
        echo "no failure on replay")
    what=$(printf '%s' "$what" | tr '\t\r' '  ')
    # The kind: the message behind the quoted line, or the sanitizer's report.
    kind=$(printf '%s\n' "$what" | sed -E 's/^==[0-9]+==/==/; s/^== kivo fuzz: .*\]/== kivo fuzz: .../; s/0x[0-9a-f]+/ADDR/g; s/[0-9]+/N/g' | cut -c1-160)
    printf '%s\t%s\t%s\t%s\n' "$(wc -c <"$input")" "$kind" "$input" "$what"
done | sort -t "$(printf '\t')" -k2,2 -k1,1n | awk -F '\t' '
    $2 != last { if (last != "") print ""; count[$2] = 0; last = $2; print "* " $2; print "  smallest: " $3; print "  " $4 }
    { n[$2]++ }
    END { print ""; for (k in n) print n[k] " input(s): " k }'
