"""The package's types, as a user's type checker sees them: mypy --strict
(and pyright strict, where npx has it) pass the README's examples and a
correct use, and report each wrong use in a table, at its line."""

import ast
import doctest
import json
import os
import re
import shutil
import subprocess
import sys

import pytest

import payfile

# Where the package is: the type checkers look there first.
PACKAGE_DIR = os.path.dirname(os.path.dirname(payfile.__file__))

# pandas has no types of its own on Debian (no pandas-stubs): a user's
# checker is told to take it as it is, and the same for dask's re-exports.
MYPY_INI = """[mypy]
strict = True
[mypy-pandas.*]
ignore_missing_imports = True
[mypy-dask.*]
implicit_reexport = True
"""

RIGHT = '''
import io
import pickle
from typing import Dict, List, Optional

import numpy
import numpy.typing
import payfile

r: payfile.Balances = payfile.balances(b"1 1 5\\n", jobs=1, kernel=None, findings=True,
                                       on_findings="ignore")
asz: numpy.typing.NDArray[numpy.int32] = r.asz
records: int = r.summary.records
first: Optional[int] = r.summary.first_line_with_findings
ends: Optional[payfile.Finding] = r.summary.data_ends
found: Optional[List[payfile.Finding]] = r.findings
lines = [f.line for f in r.findings or []]
many: Dict[str, payfile.Balances] = payfile.balances(["a.txt", "b.txt"])
frame = payfile.read_balances(io.BytesIO(b"1 1 1\\n"), on_findings="raise")
names: List[str] = payfile.files("*.txt")
same: bool = r == pickle.loads(pickle.dumps(r))
for rec in payfile.Reader(b"1 1 1\\n"):
    amounts: numpy.typing.NDArray[numpy.int32] = rec.be
for b in payfile.Enumerator(b"1 1 1\\n"):
    total: int = b.egynl
try:
    payfile.balances("pay.txt")
except payfile.Error as e:
    summary: Optional[payfile.Summary] = e.summary
    message: str = e.message
'''

# Wrong uses, one a line: each must be reported at its line.
WRONG = [
    "x: str = r.asz",
    "n: str = r.summary.records",
    "f: int = r.findings",
    "r.findings[0]",
    "k: int = r.summary.kernel",
    "r.summary.recods",
    "r.summary.records = 3",
    "payfile.balances(['a.txt']).asz",
    "payfile.balances(b'', jobs='2')",
    "payfile.balances(b'', on_findings='loud')",
    "payfile.read_balances(3)",
    "w: str = next(payfile.Reader(b'')).be",
    "e = payfile.Error('x'); e.result.asz",
    "payfile.join([b'1 1 1\\n'])",
    "o: numpy.typing.NDArray[numpy.int32] = payfile.records(b'').offsets",
    "q: str = payfile.records(b'').summary.records",
    "t: int = next(payfile.Reader(b'', batch_size=9)).Asz",
    "u: int = next(payfile.Enumerator(b'', batch_size=9)).egynl",
]


def readme_examples():
    """The Python examples of the README and docs/ (those without Dask, which
    has no types to check them by) as functions, an expression shown printed."""
    text = ""
    for page in os.environ.get("PAYFILE_README", "").split(os.pathsep):
        if page:
            with open(page, encoding="utf-8") as f:
                text += f.read()
    out = []
    for i, block in enumerate(re.findall(r"<!-- python example -->\n```python\n(.*?)```\n",
                                         text, re.S)):
        lines = []
        for e in doctest.DocTestParser().get_examples(block):
            src = e.source.rstrip("\n")
            if e.exc_msg is not None:
                src = "try:\n    %s\nexcept Exception:\n    pass" % src
            else:
                tree = ast.parse(src)
                if len(tree.body) == 1 and isinstance(tree.body[0], ast.Expr):
                    src = "print(%s)" % src
            lines += src.splitlines()
        if any("dask" in line for line in lines):
            continue
        out.append("def example_%d() -> None:\n" % i + "".join("    %s\n" % l for l in lines))
    return "".join(out)


@pytest.fixture
def checked(tmp_path):
    """The files to check: the right use and the README's; the wrong uses,
    after the right one's names, and the line of each."""
    (tmp_path / "right.py").write_text(RIGHT)
    (tmp_path / "readme.py").write_text(readme_examples())
    head = RIGHT.count("\n")
    (tmp_path / "wrong.py").write_text(RIGHT + "".join(w + "\n" for w in WRONG))
    lines = {head + 1 + i: w for i, w in enumerate(WRONG)}
    return tmp_path, lines


def mypy(tmp_path, *files):
    if subprocess.run([sys.executable, "-m", "mypy", "--version"],
                      capture_output=True).returncode != 0:
        pytest.skip("no mypy here (python3-mypy)")
    (tmp_path / "mypy.ini").write_text(MYPY_INI)
    r = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", "mypy.ini", "--cache-dir",
         str(tmp_path / "cache"), "--no-error-summary", *files],
        cwd=tmp_path, capture_output=True, text=True,
        env={**os.environ, "MYPYPATH": PACKAGE_DIR})
    return r.returncode, r.stdout + r.stderr


def reported_lines(out, name):
    return {int(m.group(1)) for m in re.finditer(r"^%s:(\d+): error" % re.escape(name), out, re.M)}


def test_mypy_strict_passes_the_right_use(checked):
    tmp_path, _ = checked
    status, out = mypy(tmp_path, "right.py", "readme.py")
    assert status == 0, out


def test_mypy_strict_reports_each_wrong_use(checked):
    tmp_path, lines = checked
    _, out = mypy(tmp_path, "wrong.py")
    got = reported_lines(out, "wrong.py")
    missed = [w for n, w in lines.items() if n not in got]
    assert not missed, out
    assert got <= set(lines), out


def pyright(tmp_path, *files):
    npx = shutil.which("npx")
    if npx is None:
        pytest.skip("no npx here")
    env = {**os.environ, "npm_config_offline": "true", "npm_config_yes": "true"}
    if subprocess.run([npx, "pyright", "--version"], capture_output=True, env=env,
                      timeout=120).returncode != 0:
        pytest.skip("npx has no pyright at hand (npm install pyright)")
    (tmp_path / "pyrightconfig.json").write_text(
        json.dumps({"typeCheckingMode": "strict", "extraPaths": [PACKAGE_DIR]}))
    r = subprocess.run([npx, "pyright", "--pythonpath", sys.executable, *files], cwd=tmp_path,
                       capture_output=True, text=True, env=env, timeout=300)
    return r.returncode, r.stdout + r.stderr


def test_pyright_strict_passes_the_right_use(checked):
    tmp_path, _ = checked
    status, out = pyright(tmp_path, "right.py", "readme.py")
    assert status == 0, out


def test_pyright_strict_reports_each_wrong_use(checked):
    tmp_path, lines = checked
    _, out = pyright(tmp_path, "wrong.py")
    got = {int(m.group(1)) for m in re.finditer(r"wrong\.py:(\d+):\d+ - error", out)}
    missed = [w for n, w in lines.items() if n not in got]
    assert not missed, out
    assert got <= set(lines), out


def _another_kernel(r):
    """A kernel level other than the one that scanned `r`; the test is skipped
    where this build runs one alone (the portable build)."""
    others = [k for k in payfile.kernels() if k != r.summary.kernel]
    if not others:
        pytest.skip("this build runs one kernel level alone")
    return others[0]


@pytest.mark.parametrize("change, equal", [
    (lambda r: r, True),
    (lambda r: payfile.balances(b"1 1 100 250\n1 2 -50\n2 7\n", findings=True), True),
    (lambda r: payfile.Balances(r.asz.copy(), r.egynl.copy(), r.findings, r.summary), True),
    (lambda r: payfile.Balances(r.asz, r.egynl + 1, r.findings, r.summary), False),
    (lambda r: payfile.Balances(r.asz[:1], r.egynl[:1], r.findings, r.summary), False),
    (lambda r: payfile.Balances(r.asz, r.egynl, None, r.summary), False),
    (lambda r: payfile.balances(b"1 1 100 250\n1 2 -50\n2 7\n", findings=True,
                                kernel=_another_kernel(r)), False),  # another in the summary
    (lambda r: "a string", False),
])
def test_balances_are_equal_by_value(change, equal):
    import pickle

    r = payfile.balances(b"1 1 100 250\n1 2 -50\n2 7\n", findings=True)
    other = change(r)
    assert (r == other) is equal and (r != other) is not equal
    assert pickle.loads(pickle.dumps(r)) == r
    with pytest.raises(TypeError):
        hash(r)


def test_the_html_shows_the_counts_and_the_first_rows():
    data = b"".join(b"%d 1 %d\n" % (i, i * 10) for i in range(25)) + b"\n9 9 9\n"
    r = payfile.balances(data, on_findings="ignore")
    page = r._repr_html_()
    assert page.startswith("<p>payfile.Balances: 25 balances, 25 records, 1 findings; "
                           "the data ends at line 26</p>")
    rows = re.findall(r"<tr><td>(\d+)</td><td>(-?\d+)</td></tr>", page)
    assert rows == [(str(i), str(i * 10)) for i in range(10)]
    assert page.count("&hellip;") == 2
    empty = payfile.balances(b"")._repr_html_()
    assert "0 balances" in empty and "<td>" not in empty
