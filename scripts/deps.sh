#!/usr/bin/env bash
# Installs the Debian packages that the full check needs and a fresh machine may
# lack. Needs root (or sudo) only when something is missing.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
pkg_ok() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

for p in cmake g++ clang libclang-rt-14-dev libgtest-dev googletest libbenchmark-dev clang-format \
  clang-tidy git pkg-config strace zlib1g-dev libzstd-dev man-db python3 jq \
  python3-dev python3-numpy python3-pandas python3-pytest pybind11-dev python3-pybind11 \
  libisal-dev isal liblzma-dev libbz2-dev liblz4-dev xz-utils bzip2 lz4 zstd \
  python3-dask python3-distributed python3-venv python3-setuptools python3-wheel python3-mypy; do
  pkg_ok "$p" || need+=("$p")
done
windows=()
pkg_ok g++-mingw-w64-i686 || windows+=(g++-mingw-w64-i686)
have wine || windows+=(wine)
pkg_ok wine32:i386 || windows+=(wine32:i386)
# The 64-bit Windows build and Wine's 64-bit loader (/usr/lib/wine/wine64).
pkg_ok g++-mingw-w64-x86-64 || windows+=(g++-mingw-w64-x86-64)
pkg_ok wine64 || windows+=(wine64)
# zlib for both Windows builds; Debian packages no MinGW-w64 build of libzstd,
# so the Windows tool says that it cannot read a zstd file.
pkg_ok libz-mingw-w64-dev || windows+=(libz-mingw-w64-dev)
# The 64-bit ARM build, its tests under qemu-user, and its codecs' libraries:
# Debian's arm64 packages of them, installed beside the native ones (ISA-L has
# none installable beside the native one: that build's gzip is zlib's).
arm=()
pkg_ok g++-aarch64-linux-gnu || arm+=(g++-aarch64-linux-gnu)
have qemu-aarch64 || arm+=(qemu-user)
pkg_ok zlib1g-dev:arm64 || arm+=(zlib1g-dev:arm64)
for p in libzstd-dev liblzma-dev libbz2-dev liblz4-dev; do
  pkg_ok "$p:arm64" || arm+=("$p:arm64")
done

[ ${#need[@]} -eq 0 ] && [ ${#windows[@]} -eq 0 ] && [ ${#arm[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  have sudo || { echo "deps: missing packages ${need[*]} ${windows[*]} ${arm[*]}; install them as root" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#windows[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
if [ ${#arm[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
fi
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${need[@]}" "${windows[@]}" "${arm[@]}"
