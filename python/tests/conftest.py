"""What the tests of the payfile module share: the tool to compare with, the
project's fixture files and generated ones.

The tests run with the package and the tool of one build: PYTHONPATH holds
<build>/python, PAYFILE_BALANCES names <build>/balances/balances and
PAYFILE_CORPUS the fixture files (fuzz/corpus), as the build's test sets them.
"""

import functools
import json
import os
import random
import subprocess
import sys

import pytest

TOOL = os.environ.get("PAYFILE_BALANCES", "")


def pytest_configure(config):
    # Most tests hold files with findings to the tool's results, where the
    # call's warning of them is expected; the tests of the warning itself
    # catch it (pytest.warns, warnings.catch_warnings), past this filter.
    config.addinivalue_line("filterwarnings", "ignore::payfile.FindingsWarning")
CORPUS = os.environ.get("PAYFILE_CORPUS", "")


def tool(*args, stdin=None, input=None):
    """Runs the balances tool: (status, stdout bytes, stderr text)."""
    if not TOOL:
        pytest.skip("PAYFILE_BALANCES names no balances tool")
    r = subprocess.run([TOOL, *args], stdin=stdin, input=input, capture_output=True)
    return r.returncode, r.stdout, r.stderr.decode("utf-8", "replace")


def tool_levels():
    """The kernel levels of the tool's --version: those that it runs here, from
    the least to the best, and the others that the library knows."""
    status, out, err = tool("--version")
    assert status == 0, err
    line = [l for l in out.decode("utf-8").splitlines() if l.startswith("line kernel levels: ")][0]
    runs, _, others = line[len("line kernel levels: "):].partition(" (not in this build or processor: ")
    return runs.split(", "), [l for l in others.rstrip(")").split(", ") if l]


class ToolResult:
    """The tool's JSON for one input: balances, findings, the end object."""

    def __init__(self, lines):
        objects = [json.loads(line) for line in lines.splitlines()]
        self.asz = [o["asz"] for o in objects if o["type"] == "balance"]
        self.egynl = [o["egynl"] for o in objects if o["type"] == "balance"]
        self.findings = [(o["kind"], o["line"], o["column"], o["message"])
                         for o in objects if o["type"] == "finding"]
        self.end = [o for o in objects if o["type"] == "end"][0]


@functools.lru_cache(maxsize=None)
def tool_json(path, *args, input=None):
    """The tool's result for the file at `path` (standard input: '-', with `input`)."""
    status, out, err = tool("--json", *args, str(path), input=input)
    assert status in (0, 1), err
    return ToolResult(out.decode("utf-8"))


def same_as_tool(r, t):
    """Asserts that the payfile.Balances `r` is what the tool gave (`t`)."""
    assert r.asz.dtype.name == "int32" and r.egynl.dtype.name == "int32"
    assert r.asz.tolist() == t.asz
    assert r.egynl.tolist() == t.egynl
    assert r.summary.records == t.end["records"]
    assert r.summary.balances == t.end["balances"] == len(r.asz)
    assert r.summary.findings == t.end["findings"]
    assert r.summary.lines_with_findings == t.end["lines_with_findings"]
    assert (r.summary.first_line_with_findings or 0) == t.end["first_line_with_findings"]
    if r.findings is not None:
        assert [tuple(f) for f in r.findings] == t.findings
    ends = [f for f in t.findings if f[0] == "data-ends"]
    if ends:
        assert tuple(r.summary.data_ends) == ends[0]
    else:
        assert r.summary.data_ends is None


def corpus_files():
    if not CORPUS or not os.path.isdir(CORPUS):
        return []
    return sorted(os.path.join(d, n) for d, _, names in os.walk(CORPUS) for n in names)


def _line(rng, asz, amounts):
    values = [asz, rng.randrange(-9, 100)] + amounts
    return " ".join(map(str, values)) + "\n"


def generate(kind, size, seed):
    """A payment file of about `size` bytes, of one of these kinds:
    runs: runs of 1 to 6 records, 0 to 12 amounts a line, some near the
        limits, so that sums wrap;
    findings: the same with text, commas, tabs, CRs, numbers out of range and
        lone CRs on some lines;
    long: lines of up to 1,500 amounts and one of over 256 KiB;
    one-run: a single Asz all through.
    """
    rng = random.Random(seed)
    out = []
    n = 0
    asz = rng.randrange(-1000, 1000)
    big = [2147483647, -2147483648, 2000000000, -1999999999]
    while n < size:
        if kind != "one-run" and rng.random() < 0.3:
            asz += rng.randrange(1, 5)
        if kind == "long":
            count = rng.choice([0, 1, 1500]) if rng.random() < 0.1 else rng.randrange(13)
            if n > size // 2 and not any(len(x) > 300000 for x in out):
                count = 40000
        else:
            count = rng.randrange(13)
        amounts = [rng.choice(big) if rng.random() < 0.05 else rng.randrange(-99999, 99999)
                   for _ in range(count)]
        line = _line(rng, asz, amounts)
        if kind == "findings":
            r = rng.random()
            if r < 0.03:
                line = line.replace(" ", ",", 1)
            elif r < 0.06:
                line = line[:-1] + " x\n"
            elif r < 0.08:
                line = line[:-1] + " 2147483648 5\n"
            elif r < 0.10:
                line = line[:-1] + "\r\n"
            elif r < 0.11:
                line = line.replace(" ", "\r", 1)
            elif r < 0.13:
                line = line.replace(" ", "\t")
        out.append(line)
        n += len(line)
    return "".join(out).encode()


@pytest.fixture(scope="session")
def generated(tmp_path_factory):
    """Generated payment files by kind, large enough to be cut among threads."""
    d = tmp_path_factory.mktemp("generated")
    files = {}
    for i, kind in enumerate(["runs", "findings", "long", "one-run"]):
        p = d / (kind + ".txt")
        p.write_bytes(generate(kind, 3 << 20, 100 + i))
        files[kind] = p
    return files


def python_run(code, **kw):
    """Runs `code` in a new Python with this one's environment (the package)."""
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, **kw)
