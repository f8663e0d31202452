#!/usr/bin/env bash
# payfile.dask on a LocalCluster of 4 worker processes against balances -j 4:
# 200 files of 5 MiB, and one of 1 GiB in 64 MiB pieces (bench/cluster.py says
# what is timed). Builds the Release tool, the generator and the Python module
# in out/bench; the files are made once in DIR (default /tmp/payfile-cluster,
# 2.1 GB) and kept for the next run.
#
#   bench/cluster.sh [ROUNDS [DIR]]    (defaults: 5 and /tmp/payfile-cluster)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
dir=${2:-/tmp/payfile-cluster}
unset PAYFILE_KERNEL

cmake -S . -B out/bench -DCMAKE_BUILD_TYPE=Release -DPAYFILE_BUILD_BENCH=ON \
  -DPAYFILE_BUILD_TESTS=OFF -DPAYFILE_BUILD_PYTHON=ON >/dev/null
cmake --build out/bench -j "$(nproc)" --target balances paygen payfile_python >/dev/null
echo "commit $(git rev-parse --short HEAD), $(git status --porcelain | wc -l) files changed;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
PYTHONPATH=$PWD/out/bench/python /usr/bin/python3 bench/cluster.py \
  out/bench/balances/balances out/bench/bench/paygen "$dir" "$rounds"
