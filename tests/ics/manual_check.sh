#!/bin/sh
# The manual page of kivo-ics renders without a warning and names every
# command, option and variable.
set -u
page=$1
warnings=$(groff -man -ww -Tutf8 "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "groff warnings:"; echo "$warnings"; exit 1
fi
text=$(groff -man -Tascii -P-c -P-b -P-u "$page" 2>/dev/null)
missing=0
for word in export --alarms -o --output= --vdir --help --version KIVODIR KIVO FILE: LOOK: "EXIT STATUS"; do
    case "$text" in
        *"$word"*) ;;
        *) echo "not in the manual: $word"; missing=1 ;;
    esac
done
exit $missing
