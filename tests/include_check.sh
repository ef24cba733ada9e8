#!/bin/sh
# Keeps the include direction true: app -> commands -> store -> language ->
# occurrence -> calendar, console used only by app and commands, and each
# further program (ics) built on the core (store and below) alone. A folder may
# include itself and any folder below it; a test file is free to include more.
# Prints every include that breaks the rule and fails when there is one.
src=${1:?usage: include_check.sh SRC_DIR}

allowed() {
    case $1 in
        app) echo "app commands console store language occurrence calendar" ;;
        commands) echo "commands console store language occurrence calendar" ;;
        console) echo "console" ;;
        store) echo "store language occurrence calendar" ;;
        language) echo "language occurrence calendar" ;;
        occurrence) echo "occurrence calendar" ;;
        calendar) echo "calendar" ;;
        ics) echo "ics store language occurrence calendar" ;;
        *) echo "" ;;
    esac
}

status=0
for dir in "$src"/*/; do
    folder=$(basename "$dir")
    rule=$(allowed "$folder")
    if [ -z "$rule" ]; then
        echo "include_check: folder src/$folder has no rule" >&2
        status=1
        continue
    fi
    for file in "$dir"*.h "$dir"*.cpp; do
        [ -e "$file" ] || continue
        case $file in *_test.cpp) continue ;; esac
        # Project includes name their folder: #include "store/store.h".
        for target in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)\/.*/\1/p' "$file"); do
            case " $rule " in
                *" $target "*) ;;
                *) echo "$file includes $target/, which src/$folder may not" >&2; status=1 ;;
            esac
        done
    done
done
[ $status -eq 0 ] && echo "include direction kept"
exit $status
