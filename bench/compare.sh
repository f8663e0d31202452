#!/usr/bin/env bash
# Times the balances tool against mawk running the same job and against the plain
# stream-based loop (bench/plain.cpp), on one generated file, alternating the three
# in every round; checks that all three print the same balances; prints the ratios
# and the peak memory of each. wc -l on the file gives the machine's floor.
#
#   bench/compare.sh [MEGABYTES [ROUNDS]]      (defaults: 250 and 5)
#
# Builds the Release programs in out/bench first.
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-250}
rounds=${2:-5}

cmake -S . -B out/bench -DCMAKE_BUILD_TYPE=Release -DPAYFILE_BUILD_BENCH=ON \
  -DPAYFILE_BUILD_TESTS=OFF >/dev/null
cmake --build out/bench -j "$(nproc)" --target balances paygen plain >/dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file=$dir/payments.txt
out/bench/bench/paygen "$mb" 1 >"$file"
bytes=$(stat -c %s "$file")

# Balances the awk way: a run ends where Asz changes; an empty line ends the data.
awk_prog='
$0 == "" { exit }
{ if (seen && $1 != run) { print run, sum; sum = 0 } seen = 1; run = $1
  for (i = 3; i <= NF; i++) sum += $i }
END { if (seen) print run, sum }'

names=(balances mawk plain)
run() {
  case $1 in
    balances) out/bench/balances/balances "$file" ;;
    mawk) mawk "$awk_prog" "$file" ;;
    plain) out/bench/bench/plain "$file" ;;
  esac
}

for n in "${names[@]}"; do run "$n" >"$dir/$n.out"; done
cmp -s "$dir/balances.out" "$dir/mawk.out" || { echo "mawk prints other balances" >&2; exit 1; }
cmp -s "$dir/balances.out" "$dir/plain.out" || { echo "plain prints other balances" >&2; exit 1; }
echo "same balances from all three: $(wc -l <"$dir/balances.out") lines"

now() { date +%s%N; }
declare -A times
for ((r = 0; r < rounds; r++)); do
  for n in wc "${names[@]}"; do
    t0=$(now)
    if [ "$n" = wc ]; then wc -l "$file" >/dev/null; else run "$n" >/dev/null; fi
    times[$n]+="$(( $(now) - t0 )) "
  done
done

stat_of() { # min and median of the nanosecond times of $1
  tr ' ' '\n' <<<"${times[$1]}" | sed '/^$/d' | sort -n |
    awk '{ a[NR] = $1 } END { printf "%d %d\n", a[1], a[int((NR + 1) / 2)] }'
}
peak() { # peak resident memory of one run, KiB
  [ -x /usr/bin/time ] || { echo "?"; return; }
  case $1 in
    balances) /usr/bin/time -f %M out/bench/balances/balances "$file" ;;
    mawk) /usr/bin/time -f %M mawk "$awk_prog" "$file" ;;
    plain) /usr/bin/time -f %M out/bench/bench/plain "$file" ;;
  esac 2>&1 >/dev/null | tail -1
}

read -r bmin bmed < <(stat_of balances)
printf '\nfile: %s MiB (%d bytes), %d rounds, min / median\n' "$mb" "$bytes" "$rounds"
printf '%-10s %10s %10s %12s %10s %12s\n' program "min s" "median s" "MB/s (min)" "peak KiB" "x balances"
for n in wc "${names[@]}"; do
  read -r mn md < <(stat_of "$n")
  pk=$([ "$n" = wc ] && echo "-" || peak "$n")
  awk -v n="$n" -v mn="$mn" -v md="$md" -v b="$bytes" -v pk="$pk" -v bm="$bmin" 'BEGIN {
    printf "%-10s %10.3f %10.3f %12.0f %10s %12.2f\n", n, mn / 1e9, md / 1e9, b / (mn / 1e3), pk, mn / bm }'
done
