# bash completion for kestov-inspect and kestov-monitor. The options come
# from the program's own --help, so that they cannot drift from it.
_kestov_tools()
{
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD-1]}
    case $previous in
        -f|--format)
            mapfile -t COMPREPLY < <(compgen -W 'text json html' -- "$current")
            return ;;
        -o|--output)
            mapfile -t COMPREPLY < <(compgen -f -- "$current")
            return ;;
        -s|--server)
            # Servers that run, by their socket folders (jackd -n NAME).
            local servers
            servers=$(ls "${XDG_RUNTIME_DIR:-/dev/shm}" /dev/shm 2>/dev/null | sed -n 's/^jack_\(.*\)_[0-9]*$/\1/p' | sort -u)
            mapfile -t COMPREPLY < <(compgen -W "$servers" -- "$current")
            return ;;
        -t|--tolerance|--top|--late|--after|--keep|--seconds|-n|--name)
            return ;;
    esac
    if [[ $current == -* ]]; then
        local options
        options=$("$1" --help 2>/dev/null | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$current")
        return
    fi
    # The inspector's report: the reports first.
    if [[ ${1##*/} == kestov-inspect ]]; then
        mapfile -t COMPREPLY < <(compgen -f -X '!*.txt' -- "$current"; compgen -d -- "$current")
        compopt -o filenames 2>/dev/null
    fi
}
complete -F _kestov_tools kestov-inspect kestov-monitor
