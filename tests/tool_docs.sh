#!/usr/bin/env bash
# The man page renders with man -l and the bash completion completes, and both
# know every long option that --help lists; the Windows user's guide lists the
# options that --help lists, no more and no fewer.
# Usage: tool_docs.sh BALANCES MANPAGE COMPLETION GUIDE
set -eu
tool=$1 page=$2 completion=$3 guide=$4
options=$("$tool" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || { echo "no options in --help" >&2; exit 1; }

text=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>&1) || { echo "man -l failed: $text" >&2; exit 1; }
echo "$text" | grep -q '^NAME' || { echo "man -l rendered no NAME section" >&2; exit 1; }
for o in $options; do
  echo "$text" | grep -q -- "$o" || { echo "the man page lacks $o" >&2; exit 1; }
done

complete_word() { # WORD...: the completions of the last word
  bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _balances; printf "%s\n" "${COMPREPLY[@]}"' \
    sh "$completion" balances "$@"
}
[ "$(complete_word --ch)" = "--check" ] || { echo "--ch does not complete to --check" >&2; exit 1; }
[ "$(complete_word -j 0)" = "0" ] || { echo "-j does not complete a number" >&2; exit 1; }
all=$(complete_word --)
for o in $options; do
  echo "$all" | grep -q -- "^$o=\{0,1\}\$" || { echo "the completion lacks $o" >&2; exit 1; }
done

# The options of the option lines ("  -j N, --jobs=N   use ..."): the text up to
# the first two blanks after the indent, cut into its options.
listed() {
  awk -F '  +' '/^ +-/ { print $2 }' | grep -oE -- '--[a-z][a-z-]*|(^|[ ,])-[A-Za-z]' |
    tr -d ' ,' | sort -u
}
want=$("$tool" --help | listed)
got=$(sed -n '/^Options$/,/^The kinds/p' "$guide" | listed)
[ -n "$got" ] || { echo "no options in $guide" >&2; exit 1; }
if [ "$want" != "$got" ]; then
  echo "the options of $guide are not those of --help:" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
echo "man page, completion and Windows guide: $(echo "$options" | wc -l) long options"
