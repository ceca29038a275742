# bash completion for vorn: commands, their options, keyed files (.vrn) for FILE, the file's
# keys for KEY and layout files (.layout) for --layout.
_vorn() {
    local cur prev words cword
    _init_completion || return

    local commands="create info get put del list dump load export import check resize salvage map help"
    local valued="--layout --format --output --table --records --record-size --key-length --name --svg"
    local cmd="" i
    local -a args=() # the command's arguments before the word being completed
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        -*) [[ " $valued " == *" ${words[i]} "* ]] && ((i++)) ;;
        *)
            if [[ -z $cmd ]]; then cmd=${words[i]}; else args+=("${words[i]}"); fi
            ;;
        esac
    done

    if [[ -z $cmd ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local opts
    case $cmd in
    create) opts="--key-length --record-size --records --name" ;;
    info) opts="--json" ;;
    get) opts="--all --text --hex --layout --raw --escape --no-escape" ;;
    put) opts="--hex --line --raw --replace --keep --duplicates --insert" ;;
    del) opts="--all --raw" ;;
    list) opts="--keys --sorted --text --hex --numbers --layout --raw --escape --no-escape" ;;
    load) opts="--records --name --replace --keep --duplicates" ;;
    export) opts="--layout --format --output --table --sorted --replace" ;;
    import) opts="--layout --format --records --key-length --append --replace --keep --duplicates" ;;
    resize) opts="--records --record-size --key-length --truncate" ;;
    salvage) opts="--records" ;;
    map) opts="--svg" ;;
    help)
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
        ;;
    esac

    case $prev in
    --key-length | --record-size | --records | --name | --table) return ;;
    --format)
        if [[ $cmd == import ]]; then
            COMPREPLY=($(compgen -W "csv jsonl" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "csv jsonl sqlite" -- "$cur"))
        fi
        return
        ;;
    --layout)
        _filedir layout
        COMPREPLY+=($(compgen -W "course" -- "$cur"))
        return
        ;;
    --output)
        _filedir
        return
        ;;
    --svg)
        _filedir svg
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts --help" -- "$cur"))
        return
    fi
    case $cmd in
    get | put | del)
        if ((${#args[@]} == 1)); then
            # KEY: the keys of the file named before it, as list shows them. Not through
            # compgen -W, which would expand what a key holds.
            local key
            while IFS= read -r key; do
                [[ $key == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$key")")
            done < <("${words[0]}" list "${args[0]}" --keys 2>/dev/null)
        elif ((${#args[@]} == 0)); then
            _filedir vrn
        fi
        ;;
    dump | load | export | import) _filedir ;;
    *) _filedir vrn ;;
    esac
} && complete -F _vorn vorn
