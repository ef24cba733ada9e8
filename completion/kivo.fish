# fish completion for kivo and kivo-ics. The candidates come from kivo
# itself (kivo --complete), so that every switch, word and reminder text is
# offered as the command line reads it.

# The candidates as fish takes them ("WORD<tab>HELP"; fish quotes each WORD as
# one word), from kivo's lines ("WORD<tab>S<tab>HELP", S d for folders, f for
# files).
function __kivo_complete
    set -l tokens (commandline -opc)
    set -l program $tokens[1]
    set -l env
    # KIVO=... and KIVODIR=... typed before the program reach it as the run would.
    while string match -qr '^(KIVO|KIVODIR)=' -- $program
        set -a env $program
        set -e tokens[1]
        set program $tokens[1]
    end
    set -l mode --complete
    test "$program" = kivo-ics; and set mode --complete-ics; and set program kivo
    env $env $program $mode $tokens[2..-1] (commandline -ct | string unescape) 2>/dev/null | while read -l -d \t word space help
        switch $space
            case d
                __fish_complete_directories (commandline -ct)
                return
            case f
                __fish_complete_path (commandline -ct)
                return
        end
        # A tab in a text would end fish's word.
        printf '%s\t%s\n' $word (string replace -a \t ' ' -- $help)
    end
end

complete -c kivo -f -a '(__kivo_complete)'
complete -c kivo-ics -f -a '(__kivo_complete)'
