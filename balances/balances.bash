# bash completion for balances

# Sets word to the word under the cursor as the shell will take it (quotes and
# backslashes undone) and keep to how many of its first characters readline
# leaves in place: those up to its last unquoted COMP_WORDBREAKS character, such
# as the '=' of --jobs=4. Reads COMP_LINE up to COMP_POINT, else the current word.
_balances_word() {
  local line c q= esc= i blanks=$' \t\n'
  if [[ -n ${COMP_LINE+set} ]]; then
    line=${COMP_LINE:0:${COMP_POINT:-${#COMP_LINE}}}
  else
    line=${COMP_WORDS[COMP_CWORD]}
  fi
  word= keep=0
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ -n $esc ]]; then
      esc= word+=$c
    elif [[ $q == "'" ]]; then
      [[ $c == "'" ]] && q= || word+=$c
    elif [[ $q == '"' ]]; then
      if [[ $c == '"' ]]; then
        q=
      elif [[ $c == '\' && ${line:i+1:1} == [\$\`\"\\] ]]; then
        esc=1
      else
        word+=$c
      fi
    elif [[ $c == '\' ]]; then
      esc=1
    elif [[ $c == [\'\"] ]]; then
      q=$c
    elif [[ $blanks == *"$c"* ]]; then
      word= keep=0
    else
      word+=$c
      [[ ${COMP_WORDBREAKS-} == *"$c"* ]] && keep=${#word}
    fi
  done
}

# Sets COMPREPLY to those of the candidates (after the first argument, a prefix
# that each gets) that start with word, less the part that readline keeps.
_balances_reply() {
  local prefix=$1 w
  shift
  COMPREPLY=()
  for w in "$@"; do
    w=$prefix$w
    [[ $w == "$word"* ]] && COMPREPLY+=("${w:keep}")
  done
}

_balances() {
  local word keep i prev=${COMP_WORDS[COMP_CWORD - 1]-}
  local kinds=(text-left out-of-range few-numbers data-ends byte-order-mark utf-16 cr-line-end sum-wraps)
  local jobs=(0 1 2 4 8)
  _balances_word
  # After "--" every word is a file.
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && break
  done
  if ((i == COMP_CWORD)); then
    case $word in
    --jo=* | --job=* | --jobs=*)
      _balances_reply "${word%%=*}=" "${jobs[@]}"
      return
      ;;
    --f*=*)
      _balances_reply "${word%%=*}=" text json csv
      return
      ;;
    --csv-*=*)
      _balances_reply "${word%%=*}=" , tab
      return
      ;;
    --c*=*)
      # A comma-separated list of kinds: complete its last one.
      local head=${word%,*}
      [[ $head == "$word" ]] && head=${word%%=*}= || head+=,
      _balances_reply "$head" "${kinds[@]}"
      return
      ;;
    -*)
      _balances_reply "" --jobs= --check --quiet --wide --format= --json --csv --csv-sep= --csv-excel \
        --no-header --with-filename --no-filename --progress --no-progress --help --version \
        -j -q -H -h -V -
      if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace 2>/dev/null
      fi
      return 0
      ;;
    esac
    case $prev in
    -j | --jo | --job | --jobs | -[!-]*j)
      _balances_reply "" "${jobs[@]}"
      return
      ;;
    --f | --fo | --for | --form | --forma | --format)
      _balances_reply "" text json csv
      return
      ;;
    esac
  fi
  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  # The names as the shell gave them, one a line, each one word however it is spelled.
  COMPREPLY=($(compgen -f -- "$word"))
  for i in "${!COMPREPLY[@]}"; do
    COMPREPLY[i]=${COMPREPLY[i]:keep}
  done
}
complete -F _balances balances
