#!/usr/bin/env bash
# The bash completion as bash runs it: COMP_WORDS, COMP_CWORD, COMP_LINE and
# COMP_POINT set as bash sets them for a line typed up to the cursor (the words
# split at COMP_WORDBREAKS, as bash splits them), then COMPREPLY compared.
# Usage: completion.sh BALANCES COMPLETION
set -u
tool=$(realpath "$1") completion=$2
. "$completion"
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch -- 'my pay.txt' 'my plan.txt' -q.txt a:b.txt 'it'\''s.txt'
COMP_WORDBREAKS=$' \t\n"'\''@><=;|&(:'

failed=0
# expect LINE WORDS WANT: WORDS and WANT are lists split at '|', WANT in any order.
expect() {
  local want got
  COMP_LINE=$1 COMP_POINT=${#1}
  IFS='|' read -ra COMP_WORDS <<<"$2"
  [[ $2 == *'|' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _balances
  # In name order, as readline shows them.
  want=$(tr '|' '\n' <<<"$3" | sort | paste -sd '|')
  got=$(((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
  if [[ $got != "$want" ]]; then
    echo "completing '$1': wanted '$want', got '$got'" >&2
    failed=1
  fi
}

kinds=$("$tool" --check=bogus 2>&1 | sed -n "s/.*: the kinds are //p" | sed 's/, /|/g')
[[ -n $kinds ]] || { echo "no kinds in the usage error of --check=bogus" >&2; exit 1; }

# A name with blanks is one word, however the line spells it so far.
expect 'balances my' 'balances|my' 'my pay.txt|my plan.txt'
expect 'balances my\ pa' 'balances|my\ pa' 'my pay.txt'
expect 'balances "my pl' 'balances|"my pl' 'my plan.txt'
expect "balances 'my pa" "balances|'my pa" 'my pay.txt'
expect "balances it\\'" "balances|it\\'" "it's.txt"
# Past a word-break character readline keeps the start of the word.
expect 'balances a:' 'balances|a|:' 'b.txt'
# The values of -j and --jobs, after '=' or as the next word.
expect 'balances --jobs=' 'balances|--jobs|=' '0|1|2|4|8'
expect 'balances --jobs=4' 'balances|--jobs|=|4' '4'
expect 'balances --jo=' 'balances|--jo|=' '0|1|2|4|8'
expect 'balances --json=' 'balances|--json|=' ''
expect 'balances -j ' 'balances|-j|' '0|1|2|4|8'
expect 'balances -qj 1' 'balances|-qj|1' '1'
expect 'balances --jobs ' 'balances|--jobs|' '0|1|2|4|8'
# Without '=' in COMP_WORDBREAKS the whole word is replaced.
COMP_WORDBREAKS=$' \t\n'
expect 'balances --jobs=' 'balances|--jobs=' '--jobs=0|--jobs=1|--jobs=2|--jobs=4|--jobs=8'
COMP_WORDBREAKS=$' \t\n"'\''@><=;|&(:'
# The kinds of --check=, each of a comma-separated list; --check alone takes none.
expect 'balances --check=' 'balances|--check|=' "$kinds"
expect 'balances --check=data-ends,o' 'balances|--check|=|data-ends,o' 'data-ends,out-of-range'
expect 'balances --format=c' 'balances|--format|=|c' 'csv'
expect 'balances --format ' 'balances|--format|' 'text|json|csv'
expect 'balances --check=u' 'balances|--check|=|u' 'utf-16'
expect 'balances --check my' 'balances|--check|my' 'my pay.txt|my plan.txt'
# Options, and after "--" only files.
expect 'balances --ch' 'balances|--ch' '--check'
expect 'balances --no' 'balances|--no' '--no-filename|--no-header|--no-progress'
expect 'balances --cs' 'balances|--cs' '--csv|--csv-sep=|--csv-excel'
expect 'balances --csv-sep=t' 'balances|--csv-sep|=|t' 'tab'
expect 'balances -' 'balances|-' "--jobs=|--check|--quiet|--wide|--format=|--json|--csv|--csv-sep=|--csv-excel|\
--no-header|--with-filename|--no-filename|--progress|--no-progress|--help|--version|-j|-q|-H|-h|-V|-"
expect 'balances -- -' 'balances|--|-' '-q.txt'
expect 'balances -- --j' 'balances|--|--j' ''
expect 'balances -- -j ' 'balances|--|-j|' "-q.txt|a:b.txt|it's.txt|my pay.txt|my plan.txt"

[ "$failed" = 0 ] && echo "bash completion: every line completes as it should"
exit "$failed"
