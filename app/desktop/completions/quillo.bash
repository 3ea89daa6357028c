# bash completion for quillo: its commands, their options, image files for
# add --file, and the newest copies' digests where a copy is named.

_quillo_digests()
{
    quillo list --limit 100 2>/dev/null | awk '{ print $2 }'
}

_quillo()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "list search count watch copy get add delete clear pin unpin pause resume show paste-history preferences sync
            --help --version" -- "$cur"))
        return
    fi
    local command=${COMP_WORDS[1]}
    case $command:$prev in
    list:--limit | list:-n | list:--offset | search:--limit | search:-n | search:--offset)
        return
        ;;
    add:--file)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    add:--type)
        COMPREPLY=($(compgen -W "image/png image/jpeg image/tiff" -- "$cur"))
        return
        ;;
    esac
    local options=
    case $command in
    list | search) options="--limit --offset --json --null -0" ;;
    watch) options="--json" ;;
    get) options="--type --path" ;;
    add) options="--file --type" ;;
    delete) options="--match --yes" ;;
    clear) options="--yes --all" ;;
    sync) options="--show --enter" ;;
    esac
    if [[ $command == sync && COMP_CWORD -eq 2 && $cur != -* ]]; then
        COMPREPLY=($(compgen -W "key" -- "$cur"))
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $command == copy || $command == get || $command == delete || $command == pin || $command == unpin ]]; then
        COMPREPLY=($(compgen -W "$(_quillo_digests)" -- "$cur"))
    fi
}
complete -F _quillo quillo
