#!/usr/bin/env bash
# Builds and runs every test of the project: the native suite, the same suite
# under AddressSanitizer and UBSan, the portable (no SSE2) code paths, the 32-bit
# Windows build under Wine, the fuzz targets' build, the installed package with a
# consumer, and the format and clang-tidy checks. Installs what it lacks first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
export CTEST_PARALLEL_LEVEL=$jobs
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko prompts on the first start

section() { printf '\n=== %s (%ss so far) ===\n' "$1" "$SECONDS"; }
suite() { # configure, build and test one preset, warnings as errors
  cmake --preset "$1" -DPAYFILE_WERROR=ON >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1"
}

section "native"
suite default

section "sanitizers"
suite sanitize

section "portable code paths"
suite portable

section "32-bit Windows under Wine"
wineboot --init >/dev/null 2>&1 || true # the first start of Wine makes its prefix
suite windows

section "fuzz targets (build and corpus replay)"
suite fuzz

section "clang-format"
sources=$(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror $sources

section "clang-tidy"
# Warnings are errors (.clang-tidy); the compile commands come from the native build.
run-clang-tidy -p out/default -quiet $(git ls-files '*.cpp' | grep -v '^tests/consumer/') \
  >out/clang-tidy.log 2>&1 || { cat out/clang-tidy.log; exit 1; }

section "done"
