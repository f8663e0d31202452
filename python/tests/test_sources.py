"""Every kind of source gives the same balances: a path as str or os.PathLike,
bytes-like data, binary file objects of every sort, standard input."""

import gzip
import io
import json
import pathlib

import numpy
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


class Strided:
    """A file object whose read() gives its bytes as a view that is not
    C-contiguous: every other byte of a buffer twice their size."""

    def __init__(self, data, view):
        self.data, self.at, self.view = data, 0, view

    def read(self, n=-1):
        chunk = self.data[self.at:self.at + min(n, 1000)]
        self.at += len(chunk)
        spread = bytearray(2 * len(chunk))
        spread[::2] = chunk
        return self.view(spread)


STRIDED = {
    "memoryview": lambda b: memoryview(b)[::2],
    "numpy": lambda b: numpy.frombuffer(b, numpy.uint8)[::2],
}


# Bytes-like means C-contiguous, as for Python's own readers: a strided view's
# memory is not its bytes, and is refused rather than read as if it were.
@pytest.mark.parametrize("view", STRIDED)
@pytest.mark.parametrize("call", [payfile.balances, lambda s: list(payfile.Reader(s)),
                                  lambda s: list(payfile.Enumerator(s))])
def test_a_strided_buffer_is_refused(view, call):
    data = b"1 1 100\n1 2 -50\n2 7 5\n"
    with pytest.raises(BufferError, match=r"read\(\) gives a buffer that is not C-contiguous"):
        call(Strided(data, STRIDED[view]))
    # Given directly, the buffer's own refusal (numpy's is a ValueError).
    with pytest.raises((BufferError, ValueError), match="not C-contiguous"):
        call(STRIDED[view](bytearray(b"".join(bytes([c, 0]) for c in data))))


class KeepsViews(io.RawIOBase):
    """A file object whose readinto keeps what it was given: the view itself
    ("view") or a numpy array over it ("export")."""

    def __init__(self, data, keep):
        self.data, self.at, self.keep, self.kept = data, 0, keep, []

    def readable(self):
        return True

    def readinto(self, b):
        n = min(len(b), len(self.data) - self.at)
        b[:n] = self.data[self.at:self.at + n]
        self.at += n
        self.kept.append(b if self.keep == "view" else numpy.frombuffer(b, numpy.uint8))
        return n


# A view handed to readinto never points at the engine's memory: an export
# kept past the scan writes into memory of its own (before, into a freed read
# block: a crash), and a view kept without one is released.
@pytest.mark.parametrize("keep", ["view", "export"])
def test_what_readinto_keeps_outlives_the_scan(generated, keep):
    data = generated["runs"].read_bytes()
    want = tool_json(generated["runs"])
    for call, count in [(payfile.balances, None), (payfile.Enumerator, len(want.asz)),
                        (payfile.Reader, want.end["records"])]:
        f = KeepsViews(data, keep)
        r = call(f)
        if count is None:
            same_as_tool(r, want)
        else:
            assert sum(1 for _ in r) == count
        assert len(f.kept) > 2  # several reads
        for k in f.kept:
            if keep == "view":
                with pytest.raises(ValueError, match="released"):
                    k[0] = 0
            else:
                k[:] = 0xFF


BLOCK = 262144  # the engine's read block, and the decoders' output buffer


def _ended_at(at, mark, rest=b"2 2 2\n3 3 3\r\n4 4 4\n"):
    """Lines up to the mark (an empty line, a CR LF one or a byte 26), whose
    last byte is byte `at`, then `rest`: the text and the mark's line."""
    upto = at + 1 - len(mark)
    # A first line longer than the bytes read to tell the format, so that the
    # reads of data given at once fill the block to its edge.
    lines, n, i = [b"0 0" + b" 0" * 40 + b"\n"], 84, 0
    while n + 24 < upto:
        line = b"%d %d %d\n" % (i // 3, i % 97, i % 7)
        lines.append(line)
        n += len(line)
        i += 1
    last = b"1000000 1"
    while n + len(last) + 1 < upto:
        last += b" 0"
    lines.append(last[:upto - n - 1].ljust(upto - n - 1, b"0") + b"\n")
    before = b"".join(lines)
    assert len(before) == upto
    return before, before + mark + rest, len(lines) + 1


class CutAt:
    """A file object whose reads end at `at` (a short read, as a pipe's),
    then go on to the end."""

    def __init__(self, data, at):
        self.data, self.at, self.pos = data, at, 0

    def read(self, n=-1):
        end = len(self.data) if n < 0 else self.pos + n
        if self.pos < self.at < end:
            end = self.at
        chunk = self.data[self.pos:end]
        self.pos += len(chunk)
        return chunk


FORWARD_SOURCES = {
    "bytes": lambda d: d,
    "io.BytesIO": io.BytesIO,
    "read() alone": ReadOnly,
    "gzip bytes": gzip.compress,
    "gzip.GzipFile": lambda d: gzip.GzipFile(fileobj=io.BytesIO(gzip.compress(d))),
}


@pytest.mark.parametrize("kind", list(FORWARD_SOURCES) + ["cut at the end"])
@pytest.mark.parametrize("mark", [b"\n", b"\r\n", b"\x1a"], ids=["empty", "crlf", "26"])
@pytest.mark.parametrize("edge", [BLOCK, 2 * BLOCK])
@pytest.mark.parametrize("jobs", [1, 2, 0, 64])
def test_the_data_end_at_a_block_edge_is_told(kind, mark, edge, jobs):
    for d in range(-2, 3):
        before, data, line = _ended_at(edge - 1 + d, mark)
        source = CutAt(data, len(before) + len(mark)) if kind == "cut at the end" else \
            FORWARD_SOURCES[kind](data)
        r = payfile.balances(source, jobs=jobs, findings=True)
        want = payfile.balances(before)
        assert r.summary.data_ends is not None, (d, kind)
        assert (r.summary.data_ends.line, r.summary.data_ends.detail) == (
            line, ("an empty line" if mark != b"\x1a" else "byte 26")
            + " ends the data: what follows is not read"), d
        assert r.asz.tolist() == want.asz.tolist() and r.egynl.tolist() == want.egynl.tolist()


class Terminal:
    """A terminal's file object: the typed lines, then a read that would wait
    for the user (here it raises)."""

    def __init__(self, typed):
        self.typed, self.pos = typed, 0

    def isatty(self):
        return True

    def read(self, n=-1):
        if self.pos == len(self.typed):
            raise AssertionError("read on at the terminal past the empty line")
        chunk = self.typed[self.pos:len(self.typed) if n < 0 else self.pos + n]
        self.pos += len(chunk)
        return chunk


@pytest.mark.parametrize("typed", [b"1 1 5\n\n", b"1 1 5\n2 1 7\r\n\r\n", b"1 1 5\n\x1a"])
def test_a_terminal_is_not_read_past_the_end(typed):
    r = payfile.balances(Terminal(typed), findings=True)
    assert r.asz.tolist()[0] == 1 and r.egynl.tolist()[0] == 5
    assert r.summary.data_ends is None
