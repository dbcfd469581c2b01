#!/bin/bash
# completion.sh SCRIPT [BASH_COMPLETION]: the completions that SCRIPT offers
# for each program's arguments, in a folder of files of every kind, through
# bash-completion's own functions (BASH_COMPLETION, by default the system's).
set -u
script=$1
framework=${2:-/usr/share/bash-completion/bash_completion}
[ -r "$framework" ] || { echo "bash-completion not found at $framework"; exit 1; }
# shellcheck disable=SC1090
source "$framework"
# shellcheck disable=SC1090
source "$script"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch intro.flc old.FLI sprite.cel show.krf notes.txt clip.mkv frame.png
mkdir sub

status=0
# expect LINE WORDS: completing at the end of LINE offers exactly WORDS.
expect()
{
    local line=$1 want=$2 function
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    function=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    if [[ -z $function ]]; then
        echo "FAIL: no completion for ${COMP_WORDS[0]}"
        status=1
        return
    fi
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "$prev"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    want=$(printf '%s\n' $want | sort | xargs)
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' offers '$got', wanted '$want'"
        status=1
    fi
}

#      line                            offered
expect "krfmake "                      "intro.flc old.FLI sprite.cel clip.mkv frame.png sub"
expect "krfmake in"                    "intro.flc"
expect "krfmake intro.flc "            "show.krf sub"
expect "krfmake intro.flc show.krf -"  "-P -V1 -V2 -S -D0 -D1 -D2 -C -K -Z"
expect "krfmake clip.mkv show.krf -D"  "-D0 -D1 -D2"
expect "krfmake clip.mkv show.krf -Cin" "-Cintro.flc"
expect "krfmake clip.mkv show.krf -Cs" "-Csprite.cel -Cshow.krf -Csub"
expect "krfmake intro.flc show.krf -V" "-V1 -V2"
expect "krfmake -P "                   "show.krf sub"
expect "krfshow "                      "show.krf sub"
expect "krfshow show.krf -"            "-S -F1 -F2 -F3 -F4 -F5"
expect "krfshow show.krf -S40 -F"      "-F1 -F2 -F3 -F4 -F5"
expect "krfinfo "                      "show.krf sub"
expect "krfinfo -"                     "-V -J --"
expect "krfinfo -V show.krf "          "show.krf sub"
expect "krfinfo show.krf -"            "-V -J --"
expect "krfinfo -- -"                  ""
expect "krfexport "                    "show.krf intro.flc old.FLI sprite.cel clip.mkv frame.png sub"
expect "krfexport show.krf "           "intro.flc clip.mkv frame.png sub"
expect "krfexport show.krf out.gif -"  "-S -D0 -D1 -D2 -C -K -Z"
expect "krfexport clip.mkv out.flc -Cfr" "-Cframe.png"
expect "krfdemo "                      "intro.flc sub"
expect "krfdemo out.flc "              ""
expect "krfthumb "                     "intro.flc old.FLI sprite.cel show.krf sub"
expect "krfthumb -s 128 "              "intro.flc old.FLI sprite.cel show.krf sub"
expect "krfthumb -s "                  ""
expect "krfthumb -"                    "-s --"
expect "krfthumb show.krf "            "frame.png sub"
expect "krfthumb -s 64 show.krf "      "frame.png sub"
expect "krfthumb -- -s "               "frame.png sub"
expect "krfthumb show.krf out.png "    ""
exit $status
