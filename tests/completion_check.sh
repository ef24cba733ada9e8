#!/usr/bin/env bash
# Completion in the real shells: bash through its completion function with
# COMP_WORDS set, zsh on a pseudo-terminal, fish through complete -C, each
# with the scripts of completion/ and the kivo built, over one small data
# file, at a fixed date. A missing shell skips (status 77) unless
# KIVO_REQUIRE_CHECKERS is set.
#
#   tests/completion_check.sh KIVO_BINARY SOURCE_DIR
set -u
kivo=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$kivo" "$work/bin/kivo"
export PATH=$work/bin:$PATH HOME=$work
day='2027-01-03 12:00:00'
unset KIVO KIVODIR
# A sanitized kivo runs under faketime's preload all the same.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
failures=0
missing=()
for tool in faketime zsh fish; do command -v $tool >/dev/null || missing+=($tool); done
[ -f /usr/share/bash-completion/bash_completion ] || missing+=(bash-completion)
if [ ${#missing[@]} -gt 0 ]; then
    echo "not installed (Debian packages): ${missing[*]}"
    [ -n "${KIVO_REQUIRE_CHECKERS:-}" ] && exit 1
    exit 77
fi
fake() { faketime "$day" "$@"; }

cd "$work"
cat >kivo.dat <<'DATA'
(01/22/27)                      01/22/27  dentist
(01/25/27)                      01/25/27  dentist follow-up
(01/05/27)                      01/05/27  -- Mon party
(01/04/27)                  Mon */*/*     Staff meeting
(01/15/27)                      */15/*    12 days of rent
(01/06/27)                      01/06/27  it's "quoted" \ back
(01/07/27)                      01/07/27  Größe prüfen
DATA
mkdir other
printf '%s\n' '(01/09/27)                      01/09/27  elsewhere	with a tab' >other/k.dat

bashOffers() {  # the words bash's completion puts in COMPREPLY, dequoted, | between
    fake bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1/completion/kivo.bash"
        # The words as readline splits them: at blanks not escaped, kept as typed.
        line=${2//\\ /$'"'"'\x01'"'"'}
        read -ra COMP_WORDS <<<"$line"
        COMP_WORDS=("${COMP_WORDS[@]//$'"'"'\x01'"'"'/\\ }")
        COMP_LINE=$2 COMP_POINT=${#2} COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        [[ $2 == *" " ]] && { COMP_WORDS+=(""); COMP_CWORD=$((COMP_CWORD + 1)); }
        complete -p "${COMP_WORDS[0]}" >/dev/null
        fn=_kivo; [ "${COMP_WORDS[0]}" = kivo-ics ] && fn=_kivo_ics
        $fn "${COMP_WORDS[0]}"
        out=
        for w in "${COMPREPLY[@]}"; do eval "w=$w"; out+="${out:+|}$w"; done
        printf "%s\n" "$out"' _ "$source" "$1" 2>&1
}
zshOffers() {
    fake zsh -f "$source/tests/support/zsh_complete.zsh" "$source/completion" "$1" 2>&1 |
        sed -e 's/^<<//' -e 's/>>$//' | awk '!seen[$0]++' | paste -sd'|'  # file completion asks more than once
}
fishOffers() {
    fake fish -c 'source $argv[1]/completion/kivo.fish; complete -C $argv[2]' "$source" "$1" 2>&1 |
        cut -f1 | paste -sd'|'
}

check() {  # check SHELL LINE EXPECTED
    local got
    got=$("$1Offers" "$2")
    if [ "$got" != "$3" ]; then
        echo "FAIL $1: '$2'"
        echo "  expected: $3"
        echo "  got:      $got"
        failures=$((failures + 1))
    fi
}

# What each shell offers where they agree: bash and zsh insert the words as
# given; fish sorts some lists and hides the texts that do
# not begin with what is typed when others do.
while IFS=';' read -r line expected; do
    [ -z "$line" ] && continue
    for shell in bash zsh; do check $shell "$line" "$expected"; done
done <<'TABLE'
kivo /D den;1/22 -- dentist|dentist follow-up
kivo /F dentist\ f;dentist follow-up
kivo /D 1/22 ;dentist
kivo /D Mon ;Staff meeting
kivo /D it;it's "quoted" \ back
kivo /D Gr;Größe prüfen
kivo /D 12;-- 12 days of rent
kivo /D Mon\ p;-- Mon party
kivo /D nothing;
kivo T;TODAY|TOMORROW|Tue|Thu
kivo /Y;/Y
kivo --h;--help
kivo-ics sy;sync
kivo-ics export --a;--alarms
TABLE

# Switches: a blank behind those that take nothing; bash and zsh order them as the table.
check bash 'kivo /' '/C|/D|/F|/L|/P|/U|/V|/Y|/~|/E'
check zsh 'kivo /' '/D|/F|/P|/U|/V|/C|/L|/Y|/~|/E'
check fish 'kivo /' '/C|/D|/E|/F|/L|/P|/U|/V|/Y|/~'
check fish 'kivo /D ' '1/22 -- dentist|dentist follow-up|Größe prüfen|it'"'"'s "quoted" \ back|Staff meeting|-- 12 days of rent|-- Mon party'
check fish 'kivo /D Mon\ p' '-- Mon party'
check fish 'kivo /D Gr' 'Größe prüfen'
check fish 'kivo-ics sync --z' '--zone'

# A KIVO with FILE: typed before kivo reaches it in zsh and fish (bash gives
# a completion the words from the program's name on); a tab in a text ends
# the word offered, which still matches it.
check zsh 'KIVO=FILE:other/k.dat kivo /D el' 'elsewhere'
check fish 'KIVO=FILE:other/k.dat kivo /D el' 'elsewhere'
check zsh 'KIVO=TI' 'TIMES'
check zsh 'KIVODIR=ot' 'other'

# A missing data file: nothing offered, nothing said, nothing created.
cd other
for shell in bash zsh fish; do check $shell 'kivo /D ' ''; done
[ ! -e kivo.dat ] || { echo "FAIL: completion created the data file"; failures=$((failures + 1)); }
cd ..

# The candidates themselves: the program alone, on standard output only, and
# it neither waits for another run's lock nor changes the file.
before=$(stat -c '%Y %s' kivo.dat)
flock kivo.dat -c "timeout 5 faketime '$day' kivo --complete /D den >out.txt 2>err.txt; echo \$? >status.txt"
[ "$(cat status.txt)" = 0 ] || { echo "FAIL: completion under another run's lock: $(cat status.txt)"; failures=$((failures + 1)); }
[ ! -s err.txt ] || { echo "FAIL: completion wrote to standard error: $(cat err.txt)"; failures=$((failures + 1)); }
printf '1/22 -- dentist\t1\t1/22/27 dentist\ndentist follow-up\t1\t1/25/27 dentist follow-up\n' | cmp -s - out.txt ||
    { echo "FAIL: kivo --complete /D den printed:"; cat out.txt; failures=$((failures + 1)); }
[ "$(stat -c '%Y %s' kivo.dat)" = "$before" ] || { echo "FAIL: completion changed the data file"; failures=$((failures + 1)); }

# What a completion offers reads as the reminder it names: each line deletes
# exactly that reminder.
for typed in '1/22 -- dentist' '-- Mon party' '-- 12 days of rent'; do
    cp kivo.dat try.dat
    out=$(KIVO=FILE:try.dat fake kivo /D $typed 2>&1)
    case $out in *"[deleted]"*) ;; *) echo "FAIL: kivo /D $typed: $out"; failures=$((failures + 1)) ;; esac
done

if [ $failures -gt 0 ]; then echo "$failures failed"; exit 1; fi
echo "completion: every check passed"
