#!/usr/bin/env bash
# Times the balances tool on compressed copies of the reference file that can
# be taken member by member on the threads, at the default threads and at one
# thread, beside the plain file: bgzip's blocks, 16 gzip files one after
# another (split, gzip, cat), pzstd's frames (-p 15) and 16 zstd files one
# after another, and a gzip and a zstd file of one member or frame, which stay
# one stream. Every file must give the plain file's balances, byte for byte,
# before anything is timed; every round runs each command once. Prints a
# Markdown table: min and median seconds of the rounds, peak memory, the
# speedup of the default threads over -j 1 on the same file, and the default
# threads' time over the plain file's.
#
#   bench/members.sh [MEBIBYTES [ROUNDS]]    (defaults: 237 and 5)
#
# Needs bgzip (Debian package tabix), pzstd and zstd (zstd), gzip, and GNU time
# (time) for the peak memory. Builds the Release tool in out/bench and runs a
# copy of it, so that a rebuild meanwhile does not change what is measured.
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-237}
rounds=${2:-5}
for p in bgzip pzstd zstd gzip split /usr/bin/time; do
  command -v "$p" >/dev/null || { echo "members.sh needs $p" >&2; exit 1; }
done
unset PAYFILE_KERNEL

cmake -S . -B out/bench -DCMAKE_BUILD_TYPE=Release -DPAYFILE_BUILD_BENCH=ON \
  -DPAYFILE_BUILD_TESTS=OFF >/dev/null
cmake --build out/bench -j "$(nproc)" --target balances paygen >/dev/null
commit=$(git rev-parse --short HEAD)

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp out/bench/balances/balances "$dir/"
tool=$dir/balances
plain=$dir/payments.txt
out/bench/bench/paygen "$mb" 1 >"$plain"
bgzip -@ "$(nproc)" -c "$plain" >"$dir/bgzip.gz"
split -n l/16 -d "$plain" "$dir/part."
for f in "$dir"/part.??; do gzip -c "$f"; done >"$dir/cat16.gz"
for f in "$dir"/part.??; do zstd -q -c "$f"; done >"$dir/cat16.zst"
rm -f "$dir"/part.??
pzstd -q -p 15 -c "$plain" >"$dir/pzstd.zst"
gzip -c "$plain" >"$dir/one.gz"
zstd -q -c "$plain" >"$dir/one.zst"

files=(payments.txt bgzip.gz cat16.gz pzstd.zst cat16.zst one.gz one.zst)
names=("plain" "bgzip" "16 gzip files, cat" "pzstd -p 15" "16 zstd files, cat"
  "gzip, one member" "zstd, one frame")
want=$("$tool" -q "$plain" | md5sum)
for f in "${files[@]}"; do
  got=$("$tool" -q "$dir/$f" | md5sum)
  [ "$got" = "$want" ] || { echo "$f gives other balances" >&2; exit 1; }
done

# seconds and peak KiB of one run
once() { /usr/bin/time -f "%e %M" -o "$dir/t" "$tool" -q "$@" >/dev/null && tail -1 "$dir/t"; }

for ((r = 0; r < rounds; r++)); do
  for i in "${!files[@]}"; do
    once "$dir/${files[$i]}" >>"$dir/default.$i"
    once -j1 "$dir/${files[$i]}" >>"$dir/one.$i"
  done
done

median() { sort -n | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; print m }'; }
printf 'file: paygen %s 1, %d bytes; rounds: %d; commit %s; load average before: %s\n\n' \
  "$mb" "$(stat -c %s "$plain")" "$rounds" "$commit" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| file | MB | -j 1 median s | default min s | default median s | peak MiB | speedup | / plain |\n'
printf '|---|---|---|---|---|---|---|---|\n'
base=$(cut -d' ' -f1 "$dir/default.0" | median)
for i in "${!files[@]}"; do
  one=$(cut -d' ' -f1 "$dir/one.$i" | median)
  med=$(cut -d' ' -f1 "$dir/default.$i" | median)
  min=$(cut -d' ' -f1 "$dir/default.$i" | sort -n | head -1)
  peak=$(cut -d' ' -f2 "$dir/default.$i" | sort -n | tail -1)
  awk -v n="${names[$i]}" -v s="$(stat -c %s "$dir/${files[$i]}")" -v o="$one" -v m="$med" \
    -v mi="$min" -v p="$peak" -v b="$base" 'BEGIN {
      printf "| %s | %.1f | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f |\n", n, s / 1e6, o, mi, m,
        p / 1024, (m > 0 ? o / m : 0), (b > 0 ? m / b : 0) }'
done
