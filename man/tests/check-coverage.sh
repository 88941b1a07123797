#!/usr/bin/env bash
# Checks that the manual pages keep up with the programs: every keyword of brindle's
# control-file table has its entry in brindle.ctl(5), and every option letter that
# brindle and corvel accept is described in the OPTIONS section of their pages.
# Arguments: the source directory, the directory of the pages.
set -u
src=$1 man=$2
export LC_ALL=C.UTF-8 MANWIDTH=80
status=0

render() { groff -man -Tutf8 -P-cbou "$1" 2>/dev/null; }

# The keyword table: lines such as {"make", kind::other, nullptr},
keywords=$(grep -oE '^\s*\{"[a-z]+", kind::' "$src/maker/control.cpp" | grep -oE '[a-z]+' |
           grep -v '^kind$')
if [ -z "$keywords" ]; then
    echo "no keyword table found in maker/control.cpp" >&2
    status=1
fi
for word in $keywords; do
    # An entry of the keyword list, or the section of a block keyword.
    if ! grep -qE "^\.(B|BI|BR|TP|TQ)? ?\.?BI? \"?$word( |\"|$)" "$man/brindle.ctl.5" &&
       ! grep -qiE "^\.SH THE $word BLOCK" "$man/brindle.ctl.5"; then
        echo "brindle.ctl.5: keyword \"$word\" is not described" >&2
        status=1
    fi
done

# Option letters, from the option strings given to getopt().
check_options() {
    local prog=$1 source=$2 page=$3
    local optstring
    optstring=$(grep -oE 'getopt\(argc, argv, "[^"]*"\)' "$source" | head -n 1 |
                sed -E 's/.*"(.*)".*/\1/')
    if [ -z "$optstring" ]; then
        echo "$prog: no getopt() option string found in $source" >&2
        status=1
        return
    fi
    local options
    options=$(render "$page" | sed -n '/^OPTIONS/,/^[A-Z]/p')
    local letters
    letters=$(printf '%s' "$optstring" | tr -d '+:' | fold -w1)
    for letter in $letters; do
        if ! printf '%s\n' "$options" | grep -qE -- "(^|[ ,])-[$letter]([ ,]|$)"; then
            echo "$prog: option -$letter is not described in OPTIONS of $(basename "$page")" >&2
            status=1
        fi
    done
}
check_options brindle "$src/maker/frame.cpp" "$man/brindle.1"
check_options corvel "$src/applier/select.cpp" "$man/corvel.1"

[ $status -eq 0 ] && echo "every keyword and option is described"
exit $status
