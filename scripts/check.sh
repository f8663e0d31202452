#!/usr/bin/env bash
# Builds and runs every test of the project: the native suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

section() { printf '\n=== %s ===\n' "$1"; }

section "native build and tests"
cmake -S . -B build/check -DCMAKE_BUILD_TYPE=Release -DPAYFILE_WERROR=ON
cmake --build build/check -j "$jobs"
ctest --test-dir build/check --output-on-failure -j "$jobs"
