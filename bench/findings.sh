#!/usr/bin/env bash
# What --check costs: the balances tool at its default threads with and without
# --check, on a file whose every line has a finding (the reference shape with
# " x" after each line: a text-left finding a line) and on the clean file, both
# outputs to /dev/null. The rounds interleave the runs; prints each run's
# median wall time over the rounds and the median of the rounds' ratios
# (--check over without). Needs GNU time (/usr/bin/time).
#
#   bench/findings.sh [MEBIBYTES [ROUNDS]]    (defaults: 237 and 7)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x /usr/bin/time ] || { echo "findings.sh needs GNU time (Debian package time)" >&2; exit 1; }
mb=${1:-237}
rounds=${2:-7}

cmake -S . -B out/bench -DCMAKE_BUILD_TYPE=Release -DPAYFILE_BUILD_BENCH=ON \
  -DPAYFILE_BUILD_TESTS=OFF >/dev/null
cmake --build out/bench -j "$(nproc)" --target balances paygen >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp out/bench/balances/balances "$dir/"
tool=$dir/balances
out/bench/bench/paygen "$mb" 1 >"$dir/clean.txt"
sed 's/$/ x/' "$dir/clean.txt" >"$dir/findings.txt"

wall() { /usr/bin/time -f %e -o "$dir/t" "$tool" "$@" >/dev/null 2>/dev/null || true; tail -1 "$dir/t"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

printf '%-28s %12s %12s %8s\n' file "without s" "--check s" ratio
for f in findings clean; do
  : >"$dir/a"
  : >"$dir/b"
  : >"$dir/r"
  wall -q "$dir/$f.txt" >/dev/null # warm the page cache
  for _ in $(seq "$rounds"); do
    a=$(wall -q "$dir/$f.txt")
    b=$(wall --check "$dir/$f.txt")
    echo "$a" >>"$dir/a"
    echo "$b" >>"$dir/b"
    awk -v a="$a" -v b="$b" 'BEGIN { print b / (a > 0 ? a : 0.001) }' >>"$dir/r"
  done
  printf '%-28s %12s %12s %8.2f\n' "$f ($(($(stat -c %s "$dir/$f.txt") / 1000000)) MB)" \
    "$(median <"$dir/a")" "$(median <"$dir/b")" "$(median <"$dir/r")"
done
