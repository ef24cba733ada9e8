#!/bin/sh
# A manual page renders without a warning and names every word it must: the
# words given after the page, or kivo's switches and variables.
#   manual_check.sh PAGE [WORD...]
set -u
page=$1
shift
[ $# -gt 0 ] || set -- /# /D /F /L /P /U /V /Y /~ /E /C EVERY TODAY TOMORROW KIVODIR ZIVUZE KIVO FILE: ATTRIB: CAL: LOOK: NOUPDATE BACKUP TIMES AGENDA ALSO: kivo.dat kivo.dat~
warnings=$(groff -man -ww -Tutf8 "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "groff warnings:"; echo "$warnings"; exit 1
fi
text=$(groff -man -Tascii -P-c -P-b -P-u "$page" 2>/dev/null)
missing=0
for word in "$@"; do
    case "$text" in
        *"$word"*) ;;
        *) echo "not in the manual: $word"; missing=1 ;;
    esac
done
exit $missing
