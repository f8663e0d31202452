"""Failures are exceptions: those of opening a name, payfile.Error with the
tool's message and the balances read before, TypeError and ValueError for
what cannot be a source or an option; never a result that looks whole."""

import copy
import errno
import io
import json
import os
import pathlib
import pickle
import shutil

import numpy
import pytest

import payfile
from conftest import python_run, tool, tool_levels

OPEN_ERRORS = [
    ("missing", FileNotFoundError, errno.ENOENT),
    ("directory", IsADirectoryError, errno.EISDIR),
]


@pytest.mark.parametrize("call", [payfile.balances, payfile.read_balances, payfile.Reader,
                                  payfile.Enumerator])
@pytest.mark.parametrize("what, exception, number", OPEN_ERRORS)
def test_a_name_that_cannot_be_opened(tmp_path, call, what, exception, number):
    if what == "directory" and call is payfile.read_balances:
        pytest.skip("read_balances reads a folder's files (test_several.py)")
    name = str(tmp_path / "nope.txt") if what == "missing" else str(tmp_path)
    with pytest.raises(exception) as e:
        call(name)
    assert e.value.errno == number
    assert e.value.filename == name
    status, _, err = tool(name)
    assert status == 1 and err == "balances: %s: %s\n" % (name, os.strerror(number))


@pytest.mark.skipif(os.geteuid() == 0, reason="root opens every file")
def test_a_file_that_may_not_be_read(tmp_path):
    p = tmp_path / "secret.txt"
    p.write_bytes(b"1 1 1\n")
    p.chmod(0)
    with pytest.raises(PermissionError):
        payfile.balances(p)


def strace_eio(tmp_path, code):
    """Runs `code` in a Python whose reads of the file `big` fail with EIO after
    the first (strace injects it): its standard output."""
    if shutil.which("strace") is None:
        pytest.skip("no strace here to make a read fail")
    big = tmp_path / "big.txt"
    big.write_bytes(b"".join(b"%d 1 %d -3\n" % (i // 4, i) for i in range(400000)))
    out = python_run(
        "import os, subprocess, sys\n"
        "sys.exit(subprocess.call(['strace', '-f', '-qq', '-o', '/dev/null', '-P', sys.argv[1],"
        " '-e', 'trace=read,pread64', '-e', 'inject=read:error=EIO:when=2',"
        " '-e', 'inject=pread64:error=EIO:when=2', sys.executable, '-c', sys.argv[2], sys.argv[1]]))"
        .replace("sys.argv[1]", repr(str(big))).replace("sys.argv[2]", repr(code)))
    assert out.returncode == 0, out.stderr
    return big, out.stdout


@pytest.mark.parametrize("jobs", [1, 4])
def test_a_read_error(tmp_path, jobs):
    code = ("import json, sys, payfile\n"
            "try:\n"
            "    payfile.balances(sys.argv[1], jobs=%d)\n"
            "except payfile.Error as e:\n"
            "    assert isinstance(e, OSError)\n"
            "    print(e.errno, e.filename == sys.argv[1], e.message, '|', e)\n"
            "    print(json.dumps([e.result.asz.tolist(), e.result.egynl.tolist()]))\n" % jobs)
    big, out = strace_eio(tmp_path, code)
    told, arrays = out.splitlines()
    assert told == "%d True read error: %s | %s: read error: %s" % (
        errno.EIO, os.strerror(errno.EIO), big, os.strerror(errno.EIO))
    # The balances before the failure, the last of them of the records read.
    asz, egynl = json.loads(arrays)
    full = payfile.balances(big)
    assert 0 < len(asz) < len(full)
    assert asz == full.asz[:len(asz)].tolist()
    assert egynl[:-1] == full.egynl[:len(asz) - 1].tolist()


def test_the_error_is_what_the_tool_says(tmp_path):
    # The same injected failure in the tool: "balances: " and payfile.Error's text.
    code = ("import sys, subprocess\n"
            "r = subprocess.run([%r, '-j1', sys.argv[1]], capture_output=True, text=True)\n"
            "print(r.stderr, end='')\n" % os.environ["PAYFILE_BALANCES"])
    big, out = strace_eio(tmp_path, code)
    assert out == "balances: %s: read error: %s\n" % (big, os.strerror(errno.EIO))


class Failing(io.RawIOBase):
    def __init__(self):
        self.calls = 0

    def readable(self):
        return True

    def readinto(self, b):
        self.calls += 1
        if self.calls > 1:
            raise OSError(errno.EIO, "the device went away")
        b[:6] = b"1 1 1\n"
        return 6


class GivesText:
    def read(self, n=-1):
        return "1 1 1\n"


class GivesNumbers:
    def read(self, n=-1):
        return 7


@pytest.mark.parametrize("make, exception, words", [
    (Failing, OSError, "the device went away"),
    (GivesText, TypeError, "gives str, not bytes: open the file in binary mode"),
    (GivesNumbers, TypeError, "read() gives int, not bytes"),
    (lambda: io.StringIO("1 1 1\n"), TypeError, "text mode"),
    (lambda: 3, TypeError, "not int"),
])
@pytest.mark.parametrize("call", [payfile.balances, lambda s: list(payfile.Reader(s)),
                                  lambda s: list(payfile.Enumerator(s))])
def test_what_a_file_object_raises(call, make, exception, words):
    with pytest.raises(exception) as e:
        call(make())
    assert words in str(e.value)


def test_a_text_file(tmp_path):
    p = tmp_path / "p.txt"
    p.write_bytes(b"1 1 1\n")
    with open(p) as f, pytest.raises(TypeError, match="'rb'"):
        payfile.balances(f)


@pytest.mark.parametrize("options, words", [
    (dict(kernel="fast"), "no kernel level 'fast' in this build on this processor: the levels are "
     + ", ".join(payfile.kernels())),
    (dict(jobs=-1), "jobs is 0 (as many threads as pay off) to 1024, not -1"),
    (dict(jobs=1025), "not 1025"),
    # past what a C long long holds: the same words, the number whole
    (dict(jobs=2**63), "to 1024, not 9223372036854775808"),
    (dict(jobs=-2**64), "to 1024, not -18446744073709551616"),
    # a name with a null byte in it shown whole
    (dict(kernel="avx2\0 fast"), "no kernel level 'avx2\\x00 fast' in this build"),
])
def test_bad_options(options, words):
    with pytest.raises(ValueError) as e:
        payfile.balances(b"1 1 1\n", **options)
    assert words in str(e.value)


def test_a_level_this_machine_lacks():
    # A level that the library knows but this build or processor does not run
    # is refused as an unknown one, never run at another level.
    others = tool_levels()[1]
    if not others:
        pytest.skip("this build runs every level the library knows")
    with pytest.raises(ValueError) as e:
        payfile.balances(b"1 1 1\n", kernel=others[0])
    assert ("no kernel level '%s' in this build on this processor: the levels are %s"
            % (others[0], ", ".join(payfile.kernels()))) in str(e.value)


@pytest.mark.skipif(os.environ.get("PAYFILE_SANITIZED") == "1",
                    reason="AddressSanitizer's shadow memory takes no address space limit")
def test_a_line_too_long_for_the_reader():
    # Under an address space limit the reader cannot hold a line of 300 million
    # amounts; the engine, which holds none, takes it.
    code = """
import resource, sys, payfile

class Endless:
    # One line of `amounts` amounts of 1, after its Asz and ho.
    def __init__(self, amounts):
        self.left = 2 * (amounts + 2)
    def readinto(self, b):
        n = min(len(b), self.left)
        odd = self.left % 2  # after a "1", the blank
        b[:n] = (b" 1" if odd else b"1 ") * (n // 2) + (b" " if odd else b"1") * (n % 2)
        self.left -= n
        return n

soft, hard = resource.getrlimit(resource.RLIMIT_AS)
rss = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (rss + (600 << 20), hard))
for call in (payfile.Reader, payfile.Enumerator):
    try:
        for x in call(Endless(300 << 20)):
            pass
    except payfile.Error as e:
        print(type(e).__name__, e.message.split(" (")[0])
print(payfile.balances(Endless(300 << 20)).egynl.tolist())
"""
    out = python_run(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout == ("Error line 1 is too long to hold in memory\n" * 2
                          + "[%d]\n" % (300 << 20))


def test_jobs_is_an_int():
    assert payfile.balances(b"1 1 1\n", jobs=numpy.int64(2)).asz.tolist() == [1]
    with pytest.raises(TypeError, match="'float' object cannot be interpreted as an integer"):
        payfile.balances(b"1 1 1\n", jobs=2.0)


# A name with a null byte is refused as open() refuses it, not opened as the
# name cut there ("pay" for "pay\0.txt", which may even exist).
@pytest.mark.parametrize("name", ["pay\0.txt", pathlib.Path("pay\0.txt")])
@pytest.mark.parametrize("call", [payfile.balances, payfile.read_balances, payfile.Reader,
                                  payfile.Enumerator])
def test_a_name_with_a_null_byte(tmp_path, monkeypatch, name, call):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "pay").write_bytes(b"1 1 1\n")
    with pytest.raises(ValueError) as want:
        open(name, "rb")
    with pytest.raises(ValueError) as got:
        call(name)
    assert str(got.value) == str(want.value) == "embedded null byte"


UNINITIALISED = {
    "Reader": [
        lambda r: next(r), lambda r: iter(r), lambda r: r.close(),
        lambda r: r.__enter__(), lambda r: r.__exit__(None, None, None),
    ],
    "Piece": [
        lambda p: p.first, lambda p: p.size, lambda p: p.lines, lambda p: p.records,
        lambda p: p.data_ended, bytes, repr, pickle.dumps, copy.copy,
        lambda p: payfile.join([p]),
        lambda p: payfile._core.join_ends([p], [0], False),  # as payfile.dask joins
    ],
}
UNINITIALISED["Enumerator"] = UNINITIALISED["Reader"]


# An object made by __new__ alone holds nothing: every method raises (before,
# it read memory never set: a crash, or made-up values).
@pytest.mark.parametrize("name, method", [(n, i) for n, ms in UNINITIALISED.items()
                                          for i in range(len(ms))])
def test_an_object_not_initialised(name, method):
    cls = getattr(payfile, name)
    with pytest.raises(TypeError, match="payfile.%s is not initialised: " % name):
        UNINITIALISED[name][method](cls.__new__(cls))


# A second __init__ raises, and the object stays as it was made (before, the
# call was ignored without a word); so does a second __setstate__ of a piece.
@pytest.mark.parametrize("cls, want", [(payfile.Reader, [1, 2]), (payfile.Enumerator, [1, 7])])
def test_initialised_once(cls, want):
    it = cls(b"1 2 7\n")
    with pytest.raises(TypeError, match="is initialised already"):
        it.__init__(b"2 2 2\n3 3 3\n")
    assert list(next(it))[:2] == want
    with pytest.raises(StopIteration):
        next(it)


def test_a_piece_set_once():
    p = payfile.piece(b"1 1 1\n", first=True)
    other = bytes(payfile.piece(b"2 2 2\n3 3 3\n", first=True))
    with pytest.raises(TypeError, match="payfile.Piece is initialised already"):
        p.__setstate__(other)
    assert p.size == 6
    q = pickle.loads(pickle.dumps(p))
    assert (q.size, copy.deepcopy(q).size) == (6, 6)
