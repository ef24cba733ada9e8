#!/usr/bin/env bash
# Every command a user may paste from the manual page, the README and the
# --help text works in a shell as printed: bash reads it without a syntax
# error; a kivo or export line, run in an empty directory with failglob set and
# kivo a function that does nothing, has no word that is a file pattern and
# starts no other command; and it is ASCII only, so no typographic quote or
# dash of the page's renderer can end up in a shell. The README's command that
# builds and runs the program is also run for real, with the program the build
# made.
#
#   tests/examples_check.sh SOURCE_DIR [KIVO_BINARY]
set -u
root=$1
kivo=${2:-}
failed=0
shell=$(command -v bash)
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT

# The README's first command that builds the program runs it on the example
# data file: run as printed (the build left out, ./build/kivo the program
# given) in a copy of the clone's files, without a terminal and on days far
# apart, it lists reminders and the calendar, asks nothing (a question
# without a terminal ends with 1), says nothing on standard error, ends with
# 0 and leaves the copy as it was.
first_command() {
    local build='cmake --workflow --preset default && ' line run copy date out status
    line=$(sed -n 's/^    \(cmake --workflow --preset default && \)/\1/p' "$root/README.md" | head -n 1)
    run=${line#"$build"}
    if [ -z "$line" ] || [[ $run != *./build/kivo* ]]; then
        echo "readme: no command builds and then runs ./build/kivo: $line"
        failed=1
        return
    fi
    copy=$(mktemp -d)
    cp -R "$root/examples" "$copy/"
    mkdir "$copy/build"
    ln -s "$(realpath -- "$kivo")" "$copy/build/kivo"
    for date in 1988-11-27 2026-12-25 2079-12-31; do
        out=$(cd "$copy" && env -u KIVO -u KIVODIR -u ZIVUZE \
            ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
            faketime "$date 12:00:00" bash -c "$run" </dev/null 2>"$copy/.err")
        status=$?
        if [ $status -ne 0 ] || [ -s "$copy/.err" ] || [[ $out != *"staff meeting"* ]] ||
            [[ $out != *"Su Mo Tu We Th Fr Sa"* ]]; then
            echo "readme: the first command on $date: status $status, not the example's listing and calendar: $run"
            echo "$out"
            cat "$copy/.err"
            failed=1
        fi
        rm -f "$copy/.err"
    done
    if ! diff -r "$root/examples" "$copy/examples" || [ "$(ls -A "$copy" | tr '\n' ' ')" != "build examples " ]; then
        echo "readme: the first command changed the files of the clone: $run"
        ls -lA "$copy" "$copy/examples"
        failed=1
    fi
    rm -rf "$copy"
}

# The commands of the manual page as it prints them: every line of a no-fill
# block and every bold line or bold first argument that begins with kivo,
# rendered by groff.
manual() {
    {
        printf '.TH X 1\n.SH X\n.nf\n'
        awk '/^\.nf/ { nofill = 1; next }
             /^\.fi/ { nofill = 0; next }
             nofill && !/^[.\047]/ { print; next }
             /^\.B "?kivo([ "]|$)/ { print; next }
             /^\.[BI]R "kivo[ "]/ { match($0, /"kivo[^"]*"/); print ".B " substr($0, RSTART, RLENGTH) }' "$root/man/kivo.1"
    } | groff -man -Tutf8 -P-c -P-b -P-u 2>/dev/null | sed -n 's/^       \([^ ].*\)$/\1/p'
}

# The README's indented code lines, and its inline code that begins with kivo.
readme() {
    sed -n 's/^    //p' "$root/README.md"
    grep -oE '`kivo( [^`]*)?`' "$root/README.md" | tr -d '`'
}

# The example lines of the --help text.
help() {
    # A sanitizer build must accept libfaketime loaded before its runtime.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        faketime '1988-11-27 12:00:00' "$kivo" --help | sed -n 's/^  *\(kivo\( .*\)\{0,1\}\)$/\1/p'
}

check() {  # check SOURCE LINE
    local source=$1 line=$2 message
    if LC_ALL=C grep -q '[^ -~]' <<<"$line"; then
        echo "$source: not ASCII: $line"
        failed=1
        return
    fi
    if ! message=$(bash -n -c "$line" 2>&1); then
        echo "$source: not valid shell: $line"
        echo "  $message"
        failed=1
        return
    fi
    case $line in
        kivo | "kivo "* | "export "*) ;;
        *) return ;;
    esac
    if ! message=$(cd "$empty" && PATH=/nonexistent "$shell" -O failglob -c 'kivo() { :; }; '"$line" 2>&1); then
        echo "$source: does not run as printed: $line"
        echo "  $message"
        failed=1
    fi
}

sources="manual readme"
[ -z "$kivo" ] || sources="$sources help"
[ -z "$kivo" ] || first_command
for source in $sources; do
    count=0
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        check "$source" "$line"
        count=$((count + 1))
    done < <($source)
    [ "$count" -gt 0 ] || { echo "$source: no examples found"; failed=1; }
done
exit $failed
