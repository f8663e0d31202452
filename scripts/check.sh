#!/usr/bin/env bash
# Builds and runs every test of the project: the native suite, the same suite
# under AddressSanitizer and UBSan, again in Debug with its assertions and
# checks, the portable (no SSE2) code paths, the 32-bit and 64-bit Windows
# builds under Wine and their zips, the 64-bit ARM build under qemu-user, the
# fuzz targets' build, the installed package with a consumer, and the format
# and clang-tidy checks. Installs what it lacks first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2) # -j beats the test presets' fixed number of jobs
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko prompts on the first start

section() { printf '\n=== %s (%ss so far) ===\n' "$1" "$SECONDS"; }
suite() { # configure, build and test one preset, warnings as errors; more ctest options after
  local preset=$1
  shift
  cmake --preset "$preset" -DPAYFILE_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if grep -q '^PAYFILE_WINE:FILEPATH=/' "out/$preset/CMakeCache.txt"; then
    wine_ready "out/$preset"
  fi
  ctest --preset "$preset" -j "$jobs" "$@"
}

# wine_ready DIR: makes and settles the Wine prefix that the tests of the
# Windows build in DIR run in (WINEPREFIX, else ~/.wine, with Wine's own
# WINEARCH), through that build's loader (wine for the 32-bit build, wine64 for
# the 64-bit one), before any of its tests: a prefix's first start writes its
# registry and system folders for some seconds after wineboot returns, and a
# program started meanwhile has failed to start ("cannot start balances.exe").
# wineserver -w waits until the prefix's server has ended; the build's greeting
# program then runs once, as the tests would run it.
wine_ready() {
  local wine hello out
  wine=$(sed -n 's/^PAYFILE_WINE:FILEPATH=//p' "$1/CMakeCache.txt")
  hello="$1/src/hello.exe"
  [ -x "$wine" ] && [ -f "$hello" ] || { echo "no Wine or hello.exe in $1" >&2; return 1; }
  "$wine" wineboot --init >/dev/null 2>&1 || true
  wineserver -w
  out=$("$wine" "$hello" </dev/null) ||
    { echo "$1: hello.exe does not run under $wine" >&2; return 1; }
  [ "$out" = $'Hello world!\r' ] || [ "$out" = 'Hello world!' ] ||
    { echo "$1: hello.exe wrote '$out' under $wine" >&2; return 1; }
  echo "Wine prefix ${WINEPREFIX:-$HOME/.wine} ready for $1 ($wine)"
}

# windows_zip DIR: packs the Windows build in DIR (32- or 64-bit) with cpack,
# unpacks the zip into a scratch directory and runs the tool from there under
# Wine: the zip holds the tool, stripped, and as README.txt its user's guide
# (balances/windows.txt) with CR LF line ends only; the tool imports only
# KERNEL32 and msvcrt, DLLs that every Windows has (Wine's prefix holds a
# zlib1.dll, so running it there cannot tell), and not SHELL32, whose loading
# (USER32 and GDI32 behind it) was 0.02 s of its 0.05 s start under Wine; it
# runs on its own and writes Windows line ends. Its resources hold a version
# (type 16, FileVersion the package's) and a manifest (type 24) that declares
# long paths and UTF-8 as the code page. The build's own binutils (its
# CMakeCache.txt) read the .exe.
windows_zip() {
  local name zip tmp status exe size nm objdump wine dlls version rsrc
  name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$1/CPackConfig.cmake")
  nm=$(sed -n 's/^CMAKE_NM:FILEPATH=//p' "$1/CMakeCache.txt")
  objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$1/CMakeCache.txt")
  wine=$(sed -n 's/^PAYFILE_WINE:FILEPATH=//p' "$1/CMakeCache.txt")
  [ -x "$nm" ] && [ -x "$objdump" ] && [ -x "$wine" ] ||
    { echo "no nm, objdump or Wine in $1/CMakeCache.txt" >&2; return 1; }
  [ -n "$name" ] || { echo "no package name in $1/CPackConfig.cmake" >&2; return 1; }
  zip="$PWD/$1/$name.zip"
  rm -f "$zip"
  (cd "$1" && cpack -G ZIP >/dev/null)
  tmp=$(mktemp -d)
  (cd "$tmp" && cmake -E tar xf "$zip")
  (cd "$tmp/$name" && find . -type f | sort) >"$tmp/files"
  printf './README.txt\n./bin/balances.exe\n' | diff - "$tmp/files" ||
    { echo "$name.zip holds other files than these" >&2; return 1; }
  if [ "$(grep -c $'\r$' "$tmp/$name/README.txt")" -ne "$(wc -l <"$tmp/$name/README.txt")" ] ||
    ! tr -d '\r' <"$tmp/$name/README.txt" | cmp -s - balances/windows.txt; then
    echo "$name.zip: README.txt is not balances/windows.txt with CR LF line ends" >&2
    return 1
  fi
  exe="$tmp/$name/bin/balances.exe"
  "$nm" "$exe" 2>&1 | grep -q 'no symbols' ||
    { echo "$name.zip: balances.exe is not stripped" >&2; return 1; }
  dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)
  if [ -z "$dlls" ] || printf '%s\n' "$dlls" | grep -qvxE 'kernel32\.dll|msvcrt\.dll'; then
    echo "$name.zip: balances.exe imports other DLLs than KERNEL32 and msvcrt:" $dlls >&2
    return 1
  fi
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$1/CPackConfig.cmake")
  rsrc=$("$objdump" -p "$exe" | sed -n 's/^[0-9a-f]*   Entry: ID: 0x0000\(1[08]\),.*/\1/p' | sort | tr '\n' ' ')
  if [ "$rsrc" != "10 18 " ] || ! strings -a -el "$exe" | grep -A1 -x FileVersion | grep -qxF "$version" ||
    ! strings -a "$exe" | grep -q '<longPathAware[^>]*>true</longPathAware>' ||
    ! strings -a "$exe" | grep -q '<activeCodePage[^>]*>UTF-8</activeCodePage>'; then
    echo "$name.zip: balances.exe lacks its version $version (resource 16) or manifest (24): $rsrc" >&2
    return 1
  fi
  size=$(wc -c <"$exe")
  printf '1 1 100 250\r\n1 2 -50\r\n2 7\r\n3 1 12.50 8\r\n' >"$tmp/pay.txt"
  status=0
  (cd "$tmp" && "$wine" "$name/bin/balances.exe" -q pay.txt) >"$tmp/out" || status=$?
  printf '1 300\r\n2 0\r\n3 12\r\n' >"$tmp/want"
  if [ "$status" -ne 0 ] || ! cmp -s "$tmp/want" "$tmp/out"; then
    echo "$name.zip: balances.exe pay.txt exited with $status and wrote:" >&2
    od -c "$tmp/out" >&2
    return 1
  fi
  rm -rf "$tmp"
  echo "$name.zip: README.txt and bin/balances.exe ($size bytes, stripped; version $version and a manifest; imports" $dlls"), which runs on its own"
}

section "native"
suite default

section "sanitizers"
suite sanitize

section "debug (assertions and the reader's checks)"
suite debug

section "portable code paths"
suite portable

section "32-bit Windows under Wine"
# Under load Wine's own process exit has crashed a test program once after its
# tests had passed (once in about a thousand test runs): a test that fails is run
# once more, and both runs stay in the log.
suite windows --repeat until-pass:2

section "Windows zip (cpack, unpacked, run under Wine)"
windows_zip out/windows

section "64-bit Windows under Wine"
suite windows64 --repeat until-pass:2

section "64-bit Windows zip (cpack, unpacked, run under Wine)"
windows_zip out/windows64

section "64-bit ARM under qemu-user"
suite arm64

section "fuzz targets (build and corpus replay)"
suite fuzz

section "commit subjects"
bash scripts/commit_subjects.sh

section "clang-format"
sources=$(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror $sources

section "clang-tidy"
# Warnings are errors (.clang-tidy); the compile commands come from the native build.
run-clang-tidy -p out/default -quiet $(git ls-files '*.cpp' | grep -v '^tests/consumer/') \
  >out/clang-tidy.log 2>&1 || { cat out/clang-tidy.log; exit 1; }
# The NEON level is built for 64-bit ARM alone: its files with that build's commands.
run-clang-tidy -p out/arm64 -quiet 'src/scan/(block_neon|dispatch)\.cpp$' \
  >out/clang-tidy-arm64.log 2>&1 || { cat out/clang-tidy-arm64.log; exit 1; }

section "done"
