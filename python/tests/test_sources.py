"""Every kind of source gives the same balances: a path as str or os.PathLike,
bytes-like data, binary file objects of every sort, standard input."""

import gzip
import io
import json
import pathlib

import pytest

import payfile
from conftest import python_run, same_as_tool, tool_json


class ReadOnly:
    """A file object with read() alone, giving at most 1000 bytes a call."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def read(self, n=-1):
        n = min(n, 1000)
        chunk = self.data[self.at:self.at + n]
        self.at += len(chunk)
        return chunk


def gzipped(path):
    buf = io.BytesIO()
    with gzip.GzipFile(fileobj=buf, mode="wb") as z:
        z.write(path.read_bytes())
    buf.seek(0)
    return gzip.GzipFile(fileobj=buf, mode="rb")


SOURCES = {
    "str": str,
    "pathlib.Path": pathlib.Path,
    "bytes": lambda p: p.read_bytes(),
    "bytearray": lambda p: bytearray(p.read_bytes()),
    "memoryview": lambda p: memoryview(p.read_bytes()),
    "open rb": lambda p: open(p, "rb"),
    "open rb unbuffered": lambda p: open(p, "rb", buffering=0),
    "io.BytesIO": lambda p: io.BytesIO(p.read_bytes()),
    "gzip.GzipFile": gzipped,
    "read() alone": lambda p: ReadOnly(p.read_bytes()),
}


@pytest.mark.parametrize("kind", SOURCES)
def test_every_kind_of_source(generated, kind):
    path = generated["findings"]
    source = SOURCES[kind](path)
    r = payfile.balances(source, findings=True)
    same_as_tool(r, tool_json(path))
    assert [tuple(b) for b in payfile.Enumerator(SOURCES[kind](path))] == list(
        zip(r.asz.tolist(), r.egynl.tolist()))
    assert len(list(payfile.Reader(SOURCES[kind](path)))) == r.summary.records


def test_a_file_object_is_read_from_where_it_stands(tmp_path):
    p = tmp_path / "p.txt"
    p.write_bytes(b"header line\n1 1 5\n1 2 6\n2 1 1\n")
    with open(p, "rb") as f:
        f.readline()
        r = payfile.balances(f)
    assert (r.asz.tolist(), r.egynl.tolist()) == ([1, 2], [11, 1])


def test_a_view_of_data_and_a_strided_one(generated):
    data = bytearray(generated["runs"].read_bytes())
    cut = data.index(b"\n") + 1
    assert payfile.balances(memoryview(data)[cut:]).summary.records == data.count(b"\n") - 1
    with pytest.raises(BufferError):
        payfile.balances(memoryview(data)[::2])


def test_standard_input(generated):
    path = generated["findings"]
    code = ("import json, sys, payfile\n"
            "r = payfile.balances(sys.stdin.buffer)\n"
            "print(json.dumps([r.asz.tolist(), r.egynl.tolist(), r.summary.records]))\n")
    with open(path, "rb") as stdin:
        out = python_run(code, stdin=stdin)
    assert out.returncode == 0, out.stderr
    want = tool_json(path)
    assert json.loads(out.stdout) == [want.asz, want.egynl, want.end["records"]]
