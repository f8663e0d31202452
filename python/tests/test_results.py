"""The module gives what the tool gives: balances, findings and summary, on
the project's fixture files and generated ones, at every number of threads
and kernel level; the reader and the enumerator too."""

import itertools
import os
import threading

import numpy
import pytest

import payfile
from conftest import corpus_files, same_as_tool, tool_json, tool_levels

KERNELS = payfile.kernels()


def all_files(generated):
    return corpus_files() + [str(p) for p in generated.values()]


def test_the_levels_are_the_librarys():
    # The module and the tool of one build run the same levels, in one order.
    runs, others = tool_levels()
    assert KERNELS == runs
    assert KERNELS[0] == "portable" and not set(KERNELS) & set(others)
    assert payfile.balances(b"1 1 1\n").summary.kernel == payfile._core.kernel_level()
    assert payfile._core.kernel_level() in KERNELS


@pytest.mark.parametrize("kernel", KERNELS)
@pytest.mark.parametrize("jobs", [1, 4])
def test_every_file_as_the_tool(generated, kernel, jobs):
    files = all_files(generated)
    assert len(files) >= 4
    for path in files:
        want = tool_json(path, "-j1")
        r = payfile.balances(path, jobs=jobs, kernel=kernel, findings=True)
        same_as_tool(r, want)
        assert r.summary.kernel == kernel
        assert 1 <= r.summary.jobs <= jobs


def test_threads_cut_a_large_file(generated):
    r = payfile.balances(generated["findings"], jobs=4)
    assert r.summary.jobs == 4
    assert r.findings is None
    same_as_tool(r, tool_json(generated["findings"], "-j1"))


def test_the_readme_file():
    r = payfile.balances(b"1 1 100 250\n1 2 -50\n2 7\n3 1 12.50 8\n", findings=True)
    assert r.asz.tolist() == [1, 2, 3] and r.egynl.tolist() == [300, 0, 12]
    assert r.findings == [payfile.Finding(
        "text-left", 4, 7, 'text that is not a number: ".50 8" is not taken')]
    s = r.summary
    assert (s.records, s.balances, s.findings, s.lines_with_findings,
            s.first_line_with_findings, s.data_ends) == (4, 3, 1, 1, 4, None)


@pytest.mark.parametrize("data, ends", [
    (b"1 1 5\n\n2 1 7\n", (2, 1, "an empty line ends the data: 1 more line is not read")),
    (b"1 1 5\n1 2 3\x1a2 1 7\n", (2, 6, "byte 26 ends the data: 6 more bytes are not read")),
])
def test_where_the_data_ends(tmp_path, data, ends):
    p = tmp_path / "ends.txt"
    p.write_bytes(data)
    r = payfile.balances(p)
    same_as_tool(r, tool_json(p))
    assert tuple(r.summary.data_ends) == ("data-ends",) + ends
    # Data read forward does not read past the end, as the tool on a pipe.
    piped = payfile.balances(data, findings=True)
    same_as_tool(piped, tool_json("-", input=data))
    assert piped.summary.data_ends.detail.endswith("what follows is not read")


def test_the_enumerator_as_the_tool(generated):
    for path in all_files(generated):
        want = tool_json(path, "-j1")
        got = list(payfile.Enumerator(path))
        assert [b.asz for b in got] == want.asz
        assert [b.egynl for b in got] == want.egynl
        assert all(isinstance(b, payfile.Balance) for b in got)


def test_the_reader_gives_the_records_the_balances_sum(generated):
    for path in all_files(generated):
        want = tool_json(path, "-j1")
        records = list(payfile.Reader(path))
        assert len(records) == want.end["records"]
        asz, egynl = [], []
        for key, run in itertools.groupby(records, key=lambda r: r.Asz):
            asz.append(key)
            total = sum(int(r.be.astype(numpy.int64).sum()) for r in run)
            egynl.append((total + 2**31) % 2**32 - 2**31)
        assert (asz, egynl) == (want.asz, want.egynl)


def test_the_reader_as_the_readme_tells():
    got = list(payfile.Reader(b"1 1 100 250\n1 2 -50\n2 7\n3 1 12.50 8\n"))
    assert [(r.Asz, r.ho, r.be.tolist()) for r in got] == [
        (1, 1, [100, 250]), (1, 2, [-50]), (2, 7, []), (3, 1, [12])]
    assert all(r.be.dtype.name == "int32" for r in got)


@pytest.mark.parametrize("data, want", [
    (b"", []),
    (b"\n1 1 5\n", []),
    (b"1 1 100\n1 2 50\n2 1 30\n", [(1, 150), (2, 30)]),
    (b"4 1 10 20 30\n4 2\n4 3 -5\n", [(4, 55)]),
    (b"1 1 2147483647 1\n", [(1, -2147483648)]),
])
def test_the_enumerator_on_small_files(data, want):
    assert [tuple(b) for b in payfile.Enumerator(data)] == want
    r = payfile.balances(data)
    assert list(zip(r.asz.tolist(), r.egynl.tolist())) == want


def test_iterators_close_and_are_context_managers(tmp_path):
    p = tmp_path / "p.txt"
    p.write_bytes(b"1 1 1\n2 2 2\n3 3 3\n")
    with payfile.Reader(p) as r:
        assert next(r).Asz == 1
    assert list(r) == []
    e = payfile.Enumerator(p)
    assert next(e) == (1, 1)
    e.close()
    e.close()
    assert list(e) == []


def test_threads_scan_files_at_once(generated):
    paths = [generated[k] for k in ("runs", "findings", "long", "one-run")] * 2
    want = [payfile.balances(p, jobs=1) for p in paths]
    got = [None] * len(paths)

    def scan(i):
        got[i] = payfile.balances(paths[i], jobs=2)

    threads = [threading.Thread(target=scan, args=(i,)) for i in range(len(paths))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for w, g in zip(want, got):
        assert numpy.array_equal(w.asz, g.asz) and numpy.array_equal(w.egynl, g.egynl)


def test_the_gil_is_let_go_while_scanning(tmp_path):
    # The scan of a FIFO waits for its writer, this thread: were the GIL held
    # meanwhile, the writer could not run and the test would hang.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    result = {}
    t = threading.Thread(target=lambda: result.update(r=payfile.balances(fifo)))
    t.start()
    with open(fifo, "wb") as w:
        for i in range(1000):
            w.write(b"%d 1 %d\n" % (i // 3, i))
    t.join(timeout=60)
    assert not t.is_alive()
    assert result["r"].summary.records == 1000
    assert result["r"].egynl.tolist()[:2] == [0 + 1 + 2, 3 + 4 + 5]


WRAPS = b"1 1 2147483647 1\n2 1 -2147483648 -1\n3 3 5\n"


@pytest.mark.parametrize("kernel", KERNELS)
@pytest.mark.parametrize("jobs", [1, 4])
def test_a_wrapped_balance_is_told_and_wide_gives_the_exact_sum(tmp_path, kernel, jobs):
    # Large enough for 4 threads to take ranges of it.
    path = tmp_path / "wraps.txt"
    path.write_bytes(WRAPS * 20000)
    r = payfile.balances(path, jobs=jobs, kernel=kernel, findings=True)
    assert r.egynl.dtype == numpy.int32
    assert r.egynl[:3].tolist() == [-2147483648, 2147483647, 5]
    wide = payfile.balances(path, jobs=jobs, kernel=kernel, findings=True, wide=True)
    assert wide.egynl.dtype == numpy.int64
    assert wide.egynl.tolist() == [2147483648, -2147483649, 5] * 20000
    assert wide.asz.tolist() == r.asz.tolist() == [1, 2, 3] * 20000
    assert len(r.findings) == r.summary.findings == 40000
    assert {f.kind for f in r.findings} == {"sum-wraps"}
    assert [f.line for f in r.findings[:4]] == [1, 2, 4, 5]
    assert r.findings[0].detail == (
        "the balance of Asz 1 (1 record from this line) is 2147483648, outside the int "
        "range: it is shown wrapped, as -2147483648")
    assert wide.findings[1].detail.endswith("as an int it wraps to 2147483647")
    frame = payfile.read_balances(path, jobs=jobs, kernel=kernel, wide=True)
    assert str(frame["egynl"].dtype) == "int64" and frame["egynl"][0] == 2147483648
    assert str(payfile.read_balances(path, jobs=jobs)["egynl"].dtype) == "int32"


def test_the_version_is_the_librarys():
    status, out, _ = __import__("conftest").tool("--version")
    assert status == 0
    assert out.decode().split()[1] == payfile.__version__


def test_help_tells_every_call():
    import pydoc

    text = pydoc.render_doc(payfile, renderer=pydoc.plaintext)
    for name in ("balances(source, *, jobs=0, kernel=None, findings=False, on_findings='warn', "
                 "wide=False)",
                 "read_balances(source, *, jobs=0, kernel=None, on_findings='warn', wide=False)",
                 "class Reader",
                 "class Enumerator", "class Error", "kernels()"):
        assert name in text


UTF16 = ("UTF-16 text (as PowerShell's > and Notepad's Unicode write it): no number in it "
         "is read; save it as UTF-8 or ANSI")


@pytest.mark.parametrize("jobs", [1, 4])
@pytest.mark.parametrize("text", [
    "1 1 5\r\n2 1 7\r\n" * 40,  # what PowerShell 5.1's > writes
    "1 1 5\n",
])
def test_utf16_text_has_one_finding(tmp_path, jobs, text):
    p = tmp_path / "ps.txt"
    p.write_bytes(text.encode("utf-16"))  # little-endian after FF FE here
    assert p.read_bytes()[:2] == b"\xff\xfe"
    r = payfile.balances(p, jobs=jobs, findings=True)
    assert r.findings == [payfile.Finding("utf-16", 1, 1, UTF16)]
    assert (r.summary.findings, r.summary.lines_with_findings,
            r.summary.first_line_with_findings) == (1, 1, 1)
    counted = payfile.balances(p, jobs=jobs)
    assert counted.summary.findings == 1
    same_as_tool(r, tool_json(p, f"-j{jobs}"))
