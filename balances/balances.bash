# bash completion for balances
_balances() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
  -j | --jobs)
    COMPREPLY=($(compgen -W "0 1 2 4 8" -- "$cur"))
    return
    ;;
  --format)
    COMPREPLY=($(compgen -W "text json csv" -- "$cur"))
    return
    ;;
  esac
  if [[ $cur == --format=* ]]; then
    COMPREPLY=($(compgen -W "text json csv" -- "${cur#--format=}"))
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--jobs= --check --quiet --format= --json --csv --with-filename --no-filename
      --progress --no-progress --help --version -j -q -H -h -V -" -- "$cur"))
    [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _balances balances
