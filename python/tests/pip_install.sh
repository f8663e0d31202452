#!/usr/bin/env bash
# pip_install.sh SOURCE PYTHON TOOL WORK: the package as a Python user installs
# it, offline, from a copy of the project at SOURCE (its build directories
# left out) in the scratch directory WORK. A venv of PYTHON made with
# --system-site-packages gets it by `pip install --no-build-isolation
# --no-index .`: its metadata's version is payfile.__version__, it imports
# from the venv (not the copy) and gives the balances that TOOL prints.
# `pip wheel` gives a wheel that installs into a second venv, `setup.py
# sdist` a source archive that builds in a third; `pip uninstall` takes it
# away again; a venv without numpy is told what it lacks.
set -euo pipefail
source=$1 python=$2 tool=$3 work=$4
rm -rf "$work"
mkdir -p "$work/src" "$work/run"
tar -C "$source" --exclude=./out --exclude=./build --exclude=./.git --exclude='*.egg-info' \
  -cf - . | tar -C "$work/src" -xf -
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
fail() { echo "pip_install.sh: $*" >&2; exit 1; }

printf '1 1 100 250\n1 2 -50\n2 7\n3 1 12 8\n3 4 -20\n' >"$work/run/pay.txt"
"$tool" -q "$work/run/pay.txt" >"$work/run/want" || fail "the tool failed on pay.txt"
check='
import importlib.metadata, sys, payfile
assert payfile.__file__.startswith(sys.prefix), payfile.__file__
assert importlib.metadata.version("payfile") == payfile.__version__, payfile.__version__
r = payfile.balances("pay.txt")
sys.stdout.write("".join("%d %d\n" % b for b in r))
'

"$python" -m venv --system-site-packages "$work/V"
(cd "$work/src" && "$work/V/bin/pip" install -q --no-build-isolation .) || fail "pip install failed"
(cd "$work/run" && "$work/V/bin/python" -c "$check" >got) || fail "the installed package failed"
cmp "$work/run/want" "$work/run/got" || fail "the installed package's balances are not the tool's"

(cd "$work/src" && "$work/V/bin/pip" wheel -q --no-build-isolation --no-deps -w "$work/wheels" .) ||
  fail "pip wheel failed"
wheels=("$work"/wheels/payfile-*.whl)
[ -f "${wheels[0]}" ] || fail "pip wheel made no payfile wheel"
"$python" -m venv --system-site-packages "$work/W"
"$work/W/bin/pip" install -q "${wheels[0]}" || fail "the wheel does not install"
(cd "$work/run" && "$work/W/bin/python" -c "$check" >got) || fail "the wheel's package failed"
cmp "$work/run/want" "$work/run/got" || fail "the wheel's balances are not the tool's"

# A source archive (MANIFEST.in) holds what the build needs: it builds and
# installs in a third venv, away from the copy.
(cd "$work/src" && "$work/V/bin/python" setup.py -q sdist -d "$work/sdist" >/dev/null 2>&1) ||
  fail "setup.py sdist failed"
"$python" -m venv --system-site-packages "$work/S"
(cd "$work/run" && "$work/S/bin/pip" install -q --no-build-isolation "$work"/sdist/payfile-*.tar.gz) ||
  fail "the source archive does not build and install"
(cd "$work/run" && "$work/S/bin/python" -c "$check" >got) || fail "the source archive's package failed"
cmp "$work/run/want" "$work/run/got" || fail "the source archive's balances are not the tool's"

"$work/V/bin/pip" uninstall -q -y payfile || fail "pip uninstall failed"
if (cd "$work/run" && "$work/V/bin/python" -c 'import payfile' 2>/dev/null); then
  fail "payfile still imports after pip uninstall"
fi
[ -z "$(ls "$work"/V/lib/python3*/site-packages | grep -i payfile)" ] ||
  fail "pip uninstall left payfile's files"

# A Python without numpy and pybind11: the build names them before it starts.
"$python" -m venv "$work/bare"
if (cd "$work/src" && "$work/bare/bin/pip" install --no-build-isolation . >"$work/bare.log" 2>&1); then
  fail "pip install in a venv without numpy succeeded"
fi
grep -q 'building the module needs numpy' "$work/bare.log" ||
  { cat "$work/bare.log" >&2; fail "a venv without numpy is not told that it lacks numpy"; }
rm -rf "$work"
echo "pip_install.sh: installed, imported, wheeled, archived and uninstalled"
