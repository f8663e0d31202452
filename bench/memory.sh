#!/usr/bin/env bash
# Peak memory and time of the balances tool as the longest line and the file grow,
# and on the worst shapes for memory: a file whose every line has findings, and
# one whose every line is a run of its own (and that of findings with --check,
# which writes them all). Memory follows neither the file's
# length nor its longest line; time grows linearly with both. Needs GNU time
# (/usr/bin/time).
#
#   bench/memory.sh            (builds the Release tool in out/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x /usr/bin/time ] || { echo "memory.sh needs GNU time (Debian package time)" >&2; exit 1; }

cmake -S . -B out/bench -DCMAKE_BUILD_TYPE=Release -DPAYFILE_BUILD_BENCH=ON \
  -DPAYFILE_BUILD_TESTS=OFF >/dev/null
cmake --build out/bench -j "$(nproc)" --target balances paygen >/dev/null
tool=out/bench/balances/balances
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

measure() { # label, file, options...: seconds and peak KiB of the best of three runs
  local best="" line
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$dir/time" "$tool" "${@:3}" "$2" >/dev/null 2>/dev/null || true
    line=$(tail -1 "$dir/time")
    if [ -z "$best" ] || awk -v a="$line" -v b="$best" 'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[1] < y[1]) }'; then
      best=$line
    fi
  done
  local size
  size=$(stat -c %s "$2")
  awk -v l="$1" -v s="$size" -v r="$best" 'BEGIN { split(r, x, " ");
    printf "%-44s %10.1f %8.2f %10.0f %10.2f %8.1f\n", l, s / 1048576, x[1], x[2] / 1024,
      (x[2] * 1024) / s, s / 1048576 / (x[1] > 0 ? x[1] : 0.001) }'
}

printf '%-44s %10s %8s %10s %10s %8s\n' input "MiB" "s" "peak MiB" "peak/size" "MiB/s"
for mb in 25 50 100 200; do
  f=$dir/line-$mb.txt
  # yes ends by SIGPIPE once head has enough: not a failure here.
  { printf '5 1'; (set +o pipefail; yes ' 1234567' | tr -d '\n' | head -c $((mb * 1048576)))
    printf '\n6 1 1\n'; } >"$f"
  measure "one line of $mb MiB (amounts of 7 digits)" "$f"
  rm -f "$f"
done
for mb in 64 256 1024; do
  f=$dir/short-$mb.txt
  out/bench/bench/paygen "$mb" 7 >"$f"
  measure "$mb MiB of short lines" "$f"
  # Every line with findings: the blanks made commas.
  tr ' ' , <"$f" >"$f.dirty"
  measure "$mb MiB, findings on every line" "$f.dirty"
  measure "$mb MiB, findings on every line, --check" "$f.dirty" --check
  rm -f "$f" "$f.dirty"
  # Every line a run of its own.
  (set +o pipefail; yes '1
2' | head -c $((mb * 1048576))) >"$f"
  measure "$mb MiB of 1 and 2 a line" "$f"
  rm -f "$f"
done
