# bash completion for kivo and kivo-ics. The candidates come from the
# programs themselves (kivo --complete), so that every switch, word and
# reminder text is offered as the command line reads it.

# Turns the candidates read from standard input ("WORD<tab>S<tab>HELP", S 1
# for a blank behind the word, 0 for none, d folders, f files) into COMPREPLY.
_kivo_reply() {
    local word space help nospace=0
    COMPREPLY=()
    while IFS=$'\t' read -r word space help; do
        case $space in
            d) _filedir -d; return ;;
            f) _filedir; return ;;
            0) nospace=1 ;;
        esac
        # One word however many blanks it holds: kivo joins its arguments.
        COMPREPLY+=("$(printf '%q' "$word")")
    done
    if [[ ${#COMPREPLY[@]} -eq 1 && $nospace -eq 1 ]]; then compopt -o nospace 2>/dev/null; fi
}

# The word as the program will get it, in ret: quotes and backslashes taken
# away as the shell takes them, and nothing of it run.
_kivo_dequote() {
    local in=$1 out= c quote=
    while [[ -n $in ]]; do
        c=${in:0:1}
        in=${in:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=; else out+=$c; fi
        elif [[ $c == '\' ]]; then
            out+=${in:0:1}
            in=${in:1}
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then quote=; else out+=$c; fi
        elif [[ $c == "'" || $c == '"' ]]; then
            quote=$c
        else
            out+=$c
        fi
    done
    ret=$out
}

# The command line's words before the one completed and the one completed,
# as the program will get them, into _kivo_args. (bash gives a completion
# the words from the program's name on: KIVO=... typed before it is not seen.)
_kivo_words() {
    local i
    _kivo_args=()
    for ((i = 1; i < cword; i++)); do
        _kivo_dequote "${words[i]}"
        _kivo_args+=("${ret-}")
    done
    _kivo_dequote "$cur"
    _kivo_args+=("${ret-}")
}

_kivo() {
    local cur prev words cword ret
    _init_completion -n =: || return
    local -a _kivo_args
    _kivo_words
    _kivo_reply < <("${words[0]}" --complete "${_kivo_args[@]}" 2>/dev/null)
}

_kivo_ics() {
    local cur prev words cword ret
    _init_completion -n =: || return
    local -a _kivo_args
    _kivo_words
    _kivo_reply < <(kivo --complete-ics "${_kivo_args[@]}" 2>/dev/null)
}

complete -F _kivo kivo
complete -F _kivo_ics kivo-ics
