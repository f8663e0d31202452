#!/usr/bin/env bash
# Times the balances tool on the reference file compressed in each format it
# reads, paired round by round with the format's own tool decompressing the same
# file to /dev/null (the floor: the tool's scan runs beside its decompression),
# and, for gzip, with zlib's inflate forced (PAYFILE_GZIP=zlib) and with zcat
# piped to the tool. Every run of the tool must print the balances of the plain
# file. Prints one Markdown table: min and median wall seconds of the rounds,
# and the median of the pair's ratios.
#
#   bench/compressed.sh [MEBIBYTES [ROUNDS]]    (defaults: 237 and 7)
#
# Needs the formats' tools (gzip, isal's igzip, zstd, xz-utils, bzip2, lz4), as
# scripts/deps.sh installs them; a format whose tool is missing is left out.
# xz and bzip2 files are made at -1 and -9 (xz -1 to keep the making short).
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-237}
rounds=${2:-7}
unset PAYFILE_KERNEL PAYFILE_GZIP

cmake -S . -B out/bench -DCMAKE_BUILD_TYPE=Release -DPAYFILE_BUILD_BENCH=ON \
  -DPAYFILE_BUILD_TESTS=OFF >/dev/null
cmake --build out/bench -j "$(nproc)" --target balances paygen >/dev/null
commit=$(git rev-parse --short HEAD)

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp out/bench/balances/balances "$dir/"
out/bench/bench/paygen "$mb" 1 >"$dir/pay.txt"
want=$("$dir/balances" "$dir/pay.txt" | md5sum)

have() { command -v "$1" >/dev/null 2>&1; }
# seconds COMMAND: the wall seconds of one run of a shell command.
seconds() {
  local start end
  start=$(date +%s.%N)
  sh -c "$1" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

rows=()
pair() { # NAME FILE FLOOR_COMMAND [ENV]
  local name=$1 file=$2 floor=$3 env=${4:-} a b
  [ "$("$dir/balances" "$file" | md5sum)" = "$want" ] || { echo "$name: other balances" >&2; exit 1; }
  : >"$dir/a"
  : >"$dir/b"
  : >"$dir/r"
  for _ in $(seq "$rounds"); do
    a=$(seconds "$env '$dir/balances' '$file'")
    b=$(seconds "$floor")
    echo "$a" >>"$dir/a"
    echo "$b" >>"$dir/b"
    awk -v a="$a" -v b="$b" 'BEGIN { print a / b }' >>"$dir/r"
  done
  rows+=("$(printf '| %s | %.3f | %.3f | %s | %.3f | %.3f | %.2f |' "$name" \
    "$(sort -g "$dir/a" | head -1)" "$(median <"$dir/a")" "${floor//$dir\//}" \
    "$(sort -g "$dir/b" | head -1)" "$(median <"$dir/b")" "$(median <"$dir/r")")")
}

(cd "$dir" && gzip -6 -c pay.txt >pay.gz)
if have igzip; then
  pair "balances pay.gz" "$dir/pay.gz" "igzip -dc '$dir/pay.gz'"
fi
pair "balances pay.gz, zlib's inflate" "$dir/pay.gz" "gzip -dc '$dir/pay.gz'" "PAYFILE_GZIP=zlib"
if have zstd; then
  (cd "$dir" && zstd -q -c pay.txt >pay.zst)
  pair "balances pay.zst" "$dir/pay.zst" "zstd -dc '$dir/pay.zst'"
fi
if have xz; then
  (cd "$dir" && xz -1 -T1 -c pay.txt >pay.xz)
  pair "balances pay.xz" "$dir/pay.xz" "xz -dc '$dir/pay.xz'"
fi
if have bzip2; then
  (cd "$dir" && bzip2 -9 -c pay.txt >pay.bz2)
  pair "balances pay.bz2" "$dir/pay.bz2" "bzip2 -dc '$dir/pay.bz2'"
fi
if have lz4; then
  (cd "$dir" && lz4 -q -c pay.txt >pay.lz4)
  pair "balances pay.lz4" "$dir/pay.lz4" "lz4 -dc '$dir/pay.lz4'"
fi

echo "commit $commit, $(stat -c %s "$dir/pay.txt") bytes of text, $rounds rounds, load $(cut -d' ' -f1 /proc/loadavg) before"
echo
echo "| balances | min s | median s | floor | min s | median s | median ratio |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
