# bash completion for vorn: commands, their options, and keyed files (.vrn) for FILE.
_vorn() {
    local cur prev words cword
    _init_completion || return

    local commands="create info get put del list dump load export import check resize salvage map help"
    local cmd="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        -*) ;;
        *) cmd=${words[i]}; break ;;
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
    get) opts="--all --text --hex --layout" ;;
    put) opts="--hex --insert" ;;
    del) opts="--all" ;;
    list) opts="--keys --sorted --text --hex --numbers --layout" ;;
    load) opts="--records --name" ;;
    export) opts="--layout --format --output --table --sorted --replace" ;;
    import) opts="--layout --format --records --key-length --append" ;;
    resize) opts="--records --record-size --key-length" ;;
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
        COMPREPLY=($(compgen -W "course" -- "$cur"))
        _filedir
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
    dump | load | export | import) _filedir ;;
    *) _filedir vrn ;;
    esac
} && complete -F _vorn vorn
