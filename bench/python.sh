#!/usr/bin/env bash
# Times the Python module on the reference file (paygen 237 1, 248.5 MB)
# against the balances tool at the same threads, pandas and, with --duckdb,
# DuckDB from node (installed with npm into $DUCKDB_DIR, default
# /tmp/duckdb-bench, as bench/compare.sh does): bench/python_bench.py's table.
#
#   bench/python.sh [--duckdb] [MEBIBYTES [ROUNDS]]    (defaults: 237 and 7)
#
# Builds the Release programs and the module in out/bench first.
set -euo pipefail
cd "$(dirname "$0")/.."
want_duckdb=0
if [ "${1:-}" = --duckdb ]; then
  want_duckdb=1
  shift
fi
mb=${1:-237}
rounds=${2:-7}
duckdb_dir=$(realpath -m "${DUCKDB_DIR:-/tmp/duckdb-bench}")
unset PAYFILE_KERNEL DUCKDB_DIR

cmake -S . -B out/bench -DCMAKE_BUILD_TYPE=Release -DPAYFILE_BUILD_BENCH=ON \
  -DPAYFILE_BUILD_TESTS=OFF >/dev/null
cmake --build out/bench -j "$(nproc)" --target balances paygen payfile_python >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out/bench/bench/paygen "$mb" 1 >"$dir/payments.txt"
if [ "$want_duckdb" = 1 ]; then
  if [ ! -d "$duckdb_dir/node_modules/@duckdb/node-api" ]; then
    mkdir -p "$duckdb_dir"
    npm install --prefix "$duckdb_dir" --no-audit --no-fund --loglevel=error @duckdb/node-api >/dev/null
  fi
  export DUCKDB_DIR=$duckdb_dir
fi
echo "commit $(git rev-parse --short HEAD), load average $(cut -d' ' -f1 /proc/loadavg)"
PYTHONPATH=out/bench/python /usr/bin/python3 bench/python_bench.py out/bench/balances/balances \
  "$dir/payments.txt" "$rounds" 1 0
