# zsh -f zsh_complete.zsh FPATH_DIR LINE: the words zsh's completion adds
# for LINE typed in an interactive zsh on a pseudo-terminal (zpty), one call
# of compadd a line, as <<WORD|WORD>>.
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PROMPT=''; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'compadd () { local -a __hits; builtin compadd -O __hits "$@"; (( $#__hits )) && print -r -- "<<${(j:|:)__hits}>>"; builtin compadd "$@" }'
zpty -w z 'zstyle ":completion:*" menu no; bindkey "^I" complete-word; print -r -- "RE""ADY"'
local out= chunk i
# Reads the terminal until it has shown text, for at most 20 s.
waitFor() {
    for i in {1..400}; do
        [[ $out == *$1* ]] && return 0
        if zpty -r -t z chunk; then out+=$chunk; else sleep 0.05; fi
    done
    return 1
}
waitFor READY
out=
zpty -w -n z "$2"$'\t'
zpty -w -n z $'\C-e\C-u'
zpty -w z 'print -r -- "DO""NE"'
waitFor DONE
print -r -- "$out" | grep -ao '<<.*>>'
zpty -d z
