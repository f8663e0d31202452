#!/usr/bin/env bash
# Times payfile.records on the reference file (paygen 237 1, 248.5 MB) against
# pandas.read_csv reading it (twelve columns, as bench/python.sh) and against
# payfile.balances, whole processes paired by farm-bench, each importing
# pandas and payfile so that the start is the same on both sides.
#
#   bench/records.sh [MEBIBYTES [RUNS]]    (defaults: 237 and 9)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-237}
runs=${2:-9}
cmake -S . -B out/bench -DCMAKE_BUILD_TYPE=Release -DPAYFILE_BUILD_BENCH=ON \
  -DPAYFILE_BUILD_TESTS=OFF >/dev/null
cmake --build out/bench -j 6 --target paygen payfile_python >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
p=$dir/payments.txt
out/bench/bench/paygen "$mb" 1 >"$p"
export PYTHONPATH=$PWD/out/bench/python
py=/usr/bin/python3
records="import pandas, payfile; r = payfile.records('$p'); assert len(r) == r.summary.records"
echo "commit $(git rev-parse --short HEAD), load average $(cut -d' ' -f1 /proc/loadavg)"
echo "== records() against pandas.read_csv"
farm-bench -n "$runs" --timeout 600 --vs "$py -c \"import pandas, payfile; \
pandas.read_csv('$p', sep=' ', header=None, names=range(12), engine='c')\"" -- "$py" -c "$records"
echo "== records() against balances()"
farm-bench -n "$runs" --timeout 600 --vs "$py -c \"import pandas, payfile; payfile.balances('$p')\"" \
  -- "$py" -c "$records"
echo "== the start alone (the imports), to take from both"
farm-bench -n "$runs" --timeout 600 -- "$py" -c "import pandas, payfile"
