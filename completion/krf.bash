# Bash completion for krfmake, krfshow, krfinfo, krfexport, krfdemo and krfthumb.
# Installed once under each program's name, so that bash-completion loads it
# on the first completion of any of them.
#
# Positional arguments are counted as the programs count them: krfmake's and
# krfexport's first two arguments are always their input and output, and
# krfshow's first is always the KRF file, whatever they look like; options
# follow them. krfinfo takes its option anywhere among its KRF files.

# _krf_options WORD OPTION...: the options that start with WORD. An option
# that takes a value (ending in '=' here, like -P=) is offered without the
# '=' and without a space after it, so that the value follows directly.
_krf_options()
{
    local cur=$1 option
    shift
    local -a takes_value=()
    for option; do
        [[ $option == *= ]] && takes_value+=("${option%=}")
    done
    COMPREPLY=($(compgen -W "${*//=/}" -- "$cur"))
    if ((${#COMPREPLY[@]} == 1)); then
        for option in "${takes_value[@]}"; do
            [[ ${COMPREPLY[0]} == "$option" ]] && compopt -o nospace 2>/dev/null
        done
    fi
}

# What krfmake reads besides FLI/FLC (through libav): animations, pictures,
# videos; and the files whose palette -C takes.
_krf_media='gif|apng|png|webp|bmp|jpg|jpeg|ppm|pam|tga|tif|tiff|mkv|mp4|m4v|mov|webm|avi|nut|ogv|mpg|mpeg|flv'
_krf_palettes='pal|act|gif|png|krf|fli|flc|cel'

# _krf_palette_file WORD: after -C (or -c), the files whose palette it takes,
# with the option in front, as the value follows it directly.
_krf_palette_file()
{
    local cur=$1 option=${1:0:2}
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -X "!*.@($_krf_palettes|${_krf_palettes^^})" -- "${cur:2}") $(compgen -d -- "${cur:2}"))
    COMPREPLY=("${COMPREPLY[@]/#/$option}")
    compopt -o nospace 2>/dev/null
}

# The options of krfmake's other inputs, also krfexport's.
_krf_media_options=(-D0 -D1 -D2 -C= -K= -Z=)

_krfmake()
{
    local cur prev words cword
    _init_completion || return
    case $cword in
        1) _filedir "@(fli|flc|cel|$_krf_media)" ;;
        2) _filedir krf ;;
        *)
            if [[ $cur == -[Cc]* ]]; then
                _krf_palette_file "$cur"
            else
                _krf_options "$cur" -P= -V1 -V2 -S= "${_krf_media_options[@]}"
            fi
            ;;
    esac
}

_krfshow()
{
    local cur prev words cword
    _init_completion || return
    case $cword in
        1) _filedir krf ;;
        *) _krf_options "$cur" -S= -F1 -F2 -F3 -F4 -F5 ;;
    esac
}

_krfinfo()
{
    local cur prev words cword
    _init_completion || return
    # Options stand anywhere before a "--"; after it every argument is a file.
    local i
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && { _filedir krf; return; }
    done
    if [[ $cur == -* ]]; then
        _krf_options "$cur" -V -J --
    else
        _filedir krf
    fi
}

_krfexport()
{
    local cur prev words cword
    _init_completion || return
    case $cword in
        1) _filedir "@(krf|fli|flc|cel|$_krf_media)" ;;
        2) _filedir '@(flc|mkv|nut|avi|gif|apng|mp4|png)' ;;
        *)
            if [[ $cur == -[Cc]* ]]; then
                _krf_palette_file "$cur"
            else
                _krf_options "$cur" -S= "${_krf_media_options[@]}"
            fi
            ;;
    esac
}

_krfdemo()
{
    local cur prev words cword
    _init_completion || return
    ((cword == 1)) && _filedir flc
}

# krfthumb: "-s SIZE" anywhere before a "--", then the input and the PNG file.
_krfthumb()
{
    local cur prev words cword
    _init_completion || return
    local i named=0 options=1
    for ((i = 1; i < cword; i++)); do
        if ((options)) && [[ ${words[i]} == -- ]]; then
            options=0
        elif ((options)) && [[ ${words[i]} == -s ]]; then
            ((i + 1 == cword)) && return  # the size
            ((i++))
        elif ! ((options)) || [[ ${words[i]} != -* ]]; then
            ((named++))
        fi
    done
    if ((options)) && [[ $cur == -* ]]; then
        _krf_options "$cur" -s --
        return
    fi
    case $named in
        0) _filedir '@(krf|fli|flc|cel)' ;;
        1) _filedir png ;;
    esac
}

complete -F _krfmake krfmake
complete -F _krfshow krfshow
complete -F _krfinfo krfinfo
complete -F _krfexport krfexport
complete -F _krfdemo krfdemo
complete -F _krfthumb krfthumb
