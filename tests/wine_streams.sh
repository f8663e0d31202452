#!/usr/bin/env bash
# The Windows tool run under Wine by a Unix shell, whose redirections hand it
# standard handles that Wine cannot say much about: standard output and error on
# one file get no progress line; standard output a pipe that its reader closes
# ends the run without a message.
# Usage: wine_streams.sh WINE BALANCES_EXE
set -eu
wine=$1 tool=$2
: "${WINEDEBUG:=-all}"
export WINEDEBUG
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$*" >&2; exit 1; }

awk 'BEGIN { for (i = 0; i < 200000; i++) printf "%d 1 %d\n", i, i % 97 + 1 }' > "$dir/big.txt"
"$wine" "$tool" -q "$dir/big.txt" > "$dir/want" || fail "the plain run failed"
[ -s "$dir/want" ] || fail "the plain run wrote nothing"

# One file, by the shell's two descriptors: the balances alone, whatever is asked.
for jobs in 1 4; do
  "$wine" "$tool" --progress -q -j$jobs "$dir/big.txt" > "$dir/out" 2>&1 || fail "-j$jobs: status $?"
  cmp -s "$dir/out" "$dir/want" || fail "-j$jobs: progress text among the balances: $(grep -a -m1 'MB' "$dir/out")"
done
# Two files apart: the progress line is drawn where it was asked for.
"$wine" "$tool" --progress -q "$dir/big.txt" > "$dir/out" 2> "$dir/err" || fail "apart: status $?"
cmp -s "$dir/out" "$dir/want" || fail "apart: other balances"
grep -q 'balances: .* MB' "$dir/err" || fail "apart: no progress line on standard error"

# A reader that stops after one line.
set +e
"$wine" "$tool" "$dir/big.txt" 2> "$dir/err" | head -n 1 > "$dir/first"
status=${PIPESTATUS[0]}
set -e
first=$(cat "$dir/first")
[ "$first" = "$(head -n 1 "$dir/want")" ] || fail "closed pipe: first line '$first'"
[ "$status" = 1 ] || fail "closed pipe: status $status, not 1"
[ ! -s "$dir/err" ] || fail "closed pipe: a message: $(cat "$dir/err")"
echo ok
