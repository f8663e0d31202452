#!/usr/bin/env bash
# Times the balances tool at its default threads, on 1, 2, 4, 8, 14 and every
# processor's threads, and at each line-kernel level on one thread, against other
# programs doing the same job on the same generated file: mawk, gawk, perl,
# python3, the plain stream loop (bench/plain.cpp) and, where installed, DuckDB
# run from node. Every program must print the same balances, byte for byte,
# before anything is timed; every round runs each program once, the order
# turned by one each round. Prints one Markdown
# table (min and median of the rounds, GB/s from the median, peak memory, speedup
# over balances -j 1 and, for the thread rows, the parallel efficiency: that
# speedup divided by the threads), then the reader's and the enumerator's GB/s at
# each kernel level from payfile_bench. wc -l on the file gives the machine's floor.
#
#   bench/compare.sh [--duckdb] [MEBIBYTES [ROUNDS]]    (defaults: 237 and 5)
#
# Two more shapes of the same size go beside the reference file, one thread: up
# to 12 amounts a line (an eighth of the lines longer than 63 bytes) and up to
# 1,500 (lines of kilobytes). cat and wc -l on the file are the floor. Where
# gnuplot is installed (Debian package gnuplot-nox) the table is also drawn, as
# bench/compare.svg, which docs/speed.md shows.
#
# 237 MiB of the generator's reference shape (paygen 237 1) is the project's
# reference file, 248.5 MB. DuckDB is the npm package @duckdb/node-api, looked for
# in $DUCKDB_DIR/node_modules (default /tmp/duckdb-bench); --duckdb or DUCKDB=1
# installs it there with npm first when it is missing, and its version is printed
# above the table. A program that is not installed is left out; one that fails
# ends the script with its name, before any table; peak memory needs GNU time (/usr/bin/time, Debian
# package time). Builds the Release programs in out/bench first and runs copies of
# them, so that a rebuild meanwhile does not change what is measured.
set -euo pipefail
cd "$(dirname "$0")/.."
want_duckdb=${DUCKDB:-0}
if [ "${1:-}" = --duckdb ]; then
  want_duckdb=1
  shift
fi
mb=${1:-237}
rounds=${2:-5}
duckdb_dir=$(realpath -m "${DUCKDB_DIR:-/tmp/duckdb-bench}")
unset PAYFILE_KERNEL

cmake -S . -B out/bench -DCMAKE_BUILD_TYPE=Release -DPAYFILE_BUILD_BENCH=ON \
  -DPAYFILE_BUILD_TESTS=OFF >/dev/null
cmake --build out/bench -j "$(nproc)" --target balances paygen plain payfile_bench >/dev/null
commit=$(git rev-parse --short HEAD)
changed=$(git status --porcelain | wc -l)

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp out/bench/balances/balances out/bench/bench/plain out/bench/bench/payfile_bench "$dir/"
file=$dir/payments.txt
out/bench/bench/paygen "$mb" 1 >"$file"
bytes=$(stat -c %s "$file")
out/bench/bench/paygen "$mb" 1 12 >"$dir/amounts12.txt"
out/bench/bench/paygen "$mb" 1 1500 >"$dir/amounts1500.txt"

if [ "$want_duckdb" = 1 ] && [ ! -d "$duckdb_dir/node_modules/@duckdb/node-api" ]; then
  mkdir -p "$duckdb_dir"
  npm install --prefix "$duckdb_dir" --no-audit --no-fund --loglevel=error @duckdb/node-api >/dev/null
fi

# Balances the awk way: a run ends where Asz changes; an empty line ends the data.
# Splitting at white space is not the tool's rule for malformed text, but the
# generated file is clean.
awk_prog='
$0 == "" { exit }
{ if (seen && $1 != run) { print run, sum + 0; sum = 0 } seen = 1; run = $1
  for (i = 3; i <= NF; i++) sum += $i }
END { if (seen) print run, sum + 0 }'
perl_prog='
chomp; last if $_ eq "";
my @f = split " ";
if ($seen && $f[0] != $run) { print "$run $sum\n"; $sum = 0 }
$seen = 1; $run = $f[0]; $sum += $_ for @f[2 .. $#f];
END { print "$run $sum\n" if $seen }'
python_prog='
import sys
run, total, out = None, 0, sys.stdout.write
with open(sys.argv[1], "rb") as f:
    for line in f:
        if line == b"\n":
            break
        x = line.split()
        asz = int(x[0])
        if run is not None and asz != run:
            out(f"{run} {total}\n")
            total = 0
        run = asz
        total += sum(map(int, x[2:]))
if run is not None:
    out(f"{run} {total}\n")'
# One text column (its delimiter never occurs), split at spaces, kept in file order
# (the table's rowid); a run starts where Asz differs from the line before it. No
# empty line ends the data here: the generated file has none.
cp bench/duckdb.js "$dir/duckdb.js"

cpus=$(nproc)
threads=()
for n in 1 2 4 8 14 "$cpus"; do
  if [ "$n" -le "$cpus" ] && [[ " ${threads[*]} " != *" $n "* ]]; then threads+=("$n"); fi
done
# The kernel levels that this build and processor have, as the tool lists them.
read -r -a levels < <("$dir/balances" --version |
  sed -n 's/^line kernel levels: \([^(]*\).*/\1/p' | tr -d ,)
[ "${#levels[@]}" -gt 0 ] || { echo "balances --version lists no kernel level" >&2; exit 1; }
names=(default)
for n in "${threads[@]}"; do names+=("j$n"); done
for l in "${levels[@]}"; do names+=("k-$l"); done
names+=(s-amounts12 s-amounts1500 plain)
for p in mawk gawk perl python3; do
  if command -v "$p" >/dev/null; then names+=("$p"); fi
done
if [ -d "$duckdb_dir/node_modules/@duckdb/node-api" ] && command -v node >/dev/null; then
  names+=(duckdb)
fi

cmd_of() { # program id: its command in cmd, its kernel level (or none) in kernel
  kernel=
  case $1 in
    default) cmd=("$dir/balances" "$file") ;;
    j*) cmd=("$dir/balances" -j "${1#j}" "$file") ;;
    k-*) cmd=("$dir/balances" -j 1 "$file") kernel=${1#k-} ;;
    s-*) cmd=("$dir/balances" -j 1 "$dir/${1#s-}.txt") ;;
    plain) cmd=("$dir/plain" "$file") ;;
    mawk | gawk) cmd=("$1" "$awk_prog" "$file") ;;
    perl) cmd=(perl -ne "$perl_prog" "$file") ;;
    python3) cmd=(python3 -c "$python_prog" "$file") ;;
    duckdb) cmd=(node "$dir/duckdb.js" "$duckdb_dir" "$file") ;;
    wc) cmd=(wc -l "$file") ;;
    cat) cmd=(cat "$file") ;;
  esac
}
run() { # program id [wrapper...]: its balances of the file on standard output
  cmd_of "$1"
  shift
  if [ -n "$kernel" ]; then PAYFILE_KERNEL=$kernel "$@" "${cmd[@]}"; else "$@" "${cmd[@]}"; fi
}
label() {
  case $1 in
    default) echo "balances, default threads" ;;
    j*) echo "balances -j ${1#j}" ;;
    k-*) echo "balances -j 1, PAYFILE_KERNEL=${1#k-}" ;;
    s-amounts12) echo "balances -j 1, up to 12 amounts a line" ;;
    s-amounts1500) echo "balances -j 1, up to 1500 amounts a line" ;;
    plain) echo "plain stream loop" ;;
    mawk | gawk | perl | python3) echo "$1, the same job" ;;
    duckdb) echo "DuckDB from node, SQL" ;;
    wc) echo "wc -l" ;;
    cat) echo "cat" ;;
  esac
}

# A program that fails ends the script here, before any table is printed.
failed() { # program id, status
  echo "compare.sh: $(label "$1") failed (exit status $2); no table is printed" >&2
  exit 1
}
run j1 >"$dir/want.out" || failed j1 $?
for n in "${names[@]}"; do
  [[ $n != s-* ]] || continue # another file
  run "$n" >"$dir/got.out" || failed "$n" $?
  cmp -s "$dir/want.out" "$dir/got.out" || { echo "$(label "$n") prints other balances" >&2; exit 1; }
done
echo "same balances from all ${#names[@]} programs: $(wc -l <"$dir/want.out") lines" >&2

names=(cat wc "${names[@]}")
load=$(cut -d ' ' -f 1 /proc/loadavg)
declare -A times
for ((r = 0; r < rounds; r++)); do
  for ((i = 0; i < ${#names[@]}; i++)); do
    n=${names[(i + r) % ${#names[@]}]}
    t0=${EPOCHREALTIME/./}
    run "$n" >/dev/null || failed "$n" $?
    times[$n]+="$((${EPOCHREALTIME/./} - t0)) "
  done
  echo "round $((r + 1)) of $rounds done" >&2
done

stat_of() { # min and median of the microsecond times of $1
  tr ' ' '\n' <<<"${times[$1]}" | sed '/^$/d' | sort -n |
    awk '{ a[NR] = $1 } END { m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
      printf "%d %d\n", a[1], m }'
}
declare -A peaks
peak() { # peak resident memory of $1, KiB, in peaks[$1]; of balances the largest of three runs
  if [ "$1" = wc ] || [ "$1" = cat ]; then peaks[$1]=""; return; fi
  [ -x /usr/bin/time ] || { peaks[$1]="?"; return; }
  local best=0 k tries=1
  [[ $1 != [jk]* ]] || tries=3
  for ((t = 0; t < tries; t++)); do
    k=$( (run "$1" /usr/bin/time -f %M >/dev/null) 2>&1 | tail -1) || failed "$1" $?
    [ "$k" -gt "$best" ] && best=$k
  done
  peaks[$1]=$best
}
for n in "${names[@]}"; do peak "$n"; done

level=$("$dir/balances" --version | sed -n 's/^line kernel level: //p')
tree="at $commit"
[ "$changed" -eq 0 ] || tree="at $commit, with uncommitted changes in $changed paths"
printf '\n%s; %d processors; best kernel level %s; %s\n' \
  "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')" "$cpus" "$level" "$tree"
printf 'file: paygen %s 1, %d bytes; rounds: %d; load average before the rounds: %s\n' \
  "$mb" "$bytes" "$rounds" "$load"
if [[ " ${names[*]} " == *" duckdb "* ]]; then
  echo "DuckDB: $(node "$dir/duckdb.js" "$duckdb_dir" --version)"
fi
echo
read -r _ base < <(stat_of j1)
echo "| program | min s | median s | GB/s | peak MiB | speedup | efficiency |"
echo "|---|---|---|---|---|---|---|"
for n in "${names[@]}"; do
  read -r mn md < <(stat_of "$n")
  pk=${peaks[$n]}
  awk -v l="$(label "$n")" -v n="$n" -v mn="$mn" -v md="$md" -v b="$bytes" -v pk="$pk" \
    -v base="$base" 'BEGIN {
    s = base / md
    sp = s >= 1 || n ~ /^[jk]/ ? sprintf("%.2f", s) : sprintf("1/%.1f", 1 / s)
    ef = n ~ /^j/ ? sprintf("%.0f %%", 100 * s / substr(n, 2)) : ""
    mem = pk == "" || pk == "?" ? pk : sprintf("%.1f", pk / 1024)
    printf "| %s | %.3f | %.3f | %.2f | %s | %s | %s |\n", l, mn / 1e6, md / 1e6, b / md / 1e3, mem, sp, ef }'
  awk -v l="$(label "$n")" -v md="$md" -v b="$bytes" 'BEGIN { printf "%s\t%.3f\n", l, b / md / 1e3 }' \
    >>"$dir/chart.tsv"
done

# The same GB/s as bars, the floor (cat, wc -l) first.
if command -v gnuplot >/dev/null; then
  gnuplot <<PLOT
set terminal svg size 900,$((120 + 26 * ${#names[@]})) font "sans,12" background rgb "white" noenhanced
set output "bench/compare.svg"
set title "GB/s on paygen $mb 1 ($bytes bytes), median of $rounds rounds, $cpus processors"
set datafile separator "\t"
set style fill solid 0.8 noborder
set yrange [-${#names[@]}+0.5:0.5]
set xrange [0:*]
set xlabel "GB/s (higher is faster)"
set grid xtics
unset key
plot "$dir/chart.tsv" using (\$2 / 2):(-\$0):(\$2 / 2):(0.35):yticlabels(1) with boxxyerror lc rgb "#3a6ea5", \
     "" using 2:(-\$0):(sprintf(" %.2f", \$2)) with labels left offset 0.3,0
PLOT
  echo "drew bench/compare.svg" >&2
fi

# The library alone, one thread, on payfile_bench's 64 MiB file of the same shape.
echo
echo "| kernel level | Read GB/s | Enumerate GB/s |"
echo "|---|---|---|"
for l in "${levels[@]}"; do
  (cd "$dir" && PAYFILE_KERNEL=$l ./payfile_bench --benchmark_format=csv \
    --benchmark_filter='(Read|Enumerate)/amounts:8/digits:7/crlf:0' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null) |
    awk -F, -v l="$l" '$1 ~ /_median"?$/ { if ($1 ~ /Read/) r = $6; else e = $6 }
      END { printf "| %s | %.2f | %.2f |\n", l, r / 1e9, e / 1e9 }'
done
