#!/usr/bin/env bash
# The Windows tool on a console under Wine: a pseudo-terminal as its standard
# output and error, which Wine makes the process's console (GetConsoleMode
# holds). Each file's balances come before its summary and messages, in file
# order, as on a Linux terminal, with one file at a time and many at once.
# Exit status 77 (skipped) where script(1), which gives the pseudo-terminal, is
# missing.
# Usage: wine_console.sh WINE BALANCES_EXE
set -eu
wine=$1 tool=$2
: "${WINEDEBUG:=-all}"
export WINEDEBUG
command -v script >/dev/null || { echo "no script(1) for a pseudo-terminal"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$*" >&2; exit 1; }

printf '1 1 100 250\r\n1 2 -50\r\n2 7\r\n3 1 12.50 8\r\n' >"$dir/pay.txt"
printf '5 1 5\r\n6 1 x\r\n' >"$dir/more.txt"
printf '7 1 70\r\n' >"$dir/last.txt"

# What the console shows: Wine's console draws on the terminal with escapes
# (the cursor hidden and shown around each character, a blank as a move
# right), which are taken out; its lines end with CR CR LF.
screen() {
  (cd "$dir" && script -qec "stty rows 200 cols 250; '$wine' '$tool' $*" /dev/null) </dev/null |
    perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\r//g'
}

want='pay.txt:1 300
pay.txt:2 0
pay.txt:3 12
balances: pay.txt: 1 line has findings, the first on line 4; balances --check lists them
more.txt:5 5
more.txt:6 0
balances: more.txt: 1 line has findings, the first on line 2; balances --check lists them
balances: nincs.txt: No such file or directory
last.txt:7 70'
for jobs in 1 4; do
  got=$(screen -j$jobs pay.txt more.txt nincs.txt last.txt)
  [ "$got" = "$want" ] || fail "-j$jobs: the console shows
$got
where it should show
$want"
done

# Standard output to a file keeps its blocks: the messages still come, the
# balances in the file.
got=$(screen pay.txt nincs.txt '>' out.txt)
[ "$got" = 'balances: pay.txt: 1 line has findings, the first on line 4; balances --check lists them
balances: nincs.txt: No such file or directory' ] || fail "to a file: the console shows $got"
[ "$(tr -d '\r' <"$dir/out.txt")" = 'pay.txt:1 300
pay.txt:2 0
pay.txt:3 12' ] || fail "to a file: $(cat "$dir/out.txt")"
echo ok
