"""payfile.records: every record at once, the reader's records in columns,
filled by the engine's threads on a regular file."""

import gzip
import io
import pickle

import pytest

import payfile
from conftest import corpus_files, generate


def reader_columns(source):
    """What Reader yields, as (asz, ho, amounts a record) lists; and how it ended."""
    out = []
    try:
        for r in payfile.Reader(source):
            out.append((r.Asz, r.ho, r.be.tolist()))
    except payfile.Error as e:
        return out, e
    return out, None


def columns(r):
    return [(int(a), int(h), r.amounts[r.offsets[i]:r.offsets[i + 1]].tolist())
            for i, (a, h) in enumerate(zip(r.asz, r.ho))]


def same_as_reader(path, jobs):
    want, failed = reader_columns(path)
    try:
        r = payfile.records(path, jobs=jobs, findings=True, on_findings="ignore")
    except payfile.Error as e:
        assert failed is not None and str(e) == str(failed), (path, e)
        r = e.result
    else:
        assert failed is None, (path, failed)
    for c, dtype in (("asz", "int32"), ("ho", "int32"), ("amounts", "int32"),
                     ("offsets", "int64")):
        assert getattr(r, c).dtype.name == dtype
    assert r.offsets[0] == 0 and len(r.offsets) == len(r.asz) + 1
    assert r.offsets[-1] == len(r.amounts)
    assert columns(r) == want, path
    b = payfile.balances(path, jobs=jobs, findings=True, on_findings="ignore") \
        if failed is None else None
    if b is not None:
        assert r.summary == b.summary and r.findings == b.findings
        assert r.summary.records == len(r)
    return r


@pytest.mark.parametrize("jobs", [1, 4])
def test_records_as_the_reader_on_the_corpus(jobs):
    files = corpus_files()
    if not files:
        pytest.skip("PAYFILE_CORPUS names no fixture files")
    for path in files:
        same_as_reader(path, jobs)


def large_shapes(d):
    """Files large enough for several ranges, with what a range's cut meets:
    CR LF and findings, long lines, one run, and the data ended early (an
    empty line, a byte 26) in the middle, well after the first range."""
    files = {kind: generate(kind, 3 << 20, 200 + i)
             for i, kind in enumerate(["runs", "findings", "long", "one-run"])}
    body = generate("runs", 2 << 20, 9)
    files["empty-line"] = body + b"\n" + generate("runs", 1 << 20, 10)
    files["byte-26"] = body + b"\x1a" + generate("runs", 1 << 20, 11)
    files["crlf"] = generate("runs", 2 << 20, 12).replace(b"\n", b"\r\n")
    paths = []
    for name, data in files.items():
        (d / name).write_bytes(data)
        paths.append(d / name)
    return paths


@pytest.mark.parametrize("jobs", [1, 4, 0])
def test_records_as_the_reader_on_generated_shapes(tmp_path, jobs):
    for path in large_shapes(tmp_path):
        r = same_as_reader(path, jobs)
        if jobs == 4:
            assert r.summary.jobs == 4, path


@pytest.mark.parametrize("kernel", payfile.kernels())
def test_records_at_each_level_of_the_reader(tmp_path, kernel):
    path = tmp_path / "pay.txt"
    path.write_bytes(generate("findings", 1 << 20, 5))
    r = payfile.records(path, jobs=4, kernel=kernel, on_findings="ignore")
    assert r.summary.kernel == kernel
    assert columns(r) == reader_columns(path)[0]


SOURCES = [
    ("bytes", lambda d: d),
    ("bytearray", lambda d: bytearray(d)),
    ("file object", lambda d: io.BytesIO(d)),
    ("gzip data", lambda d: gzip.compress(d)),
    ("gzip file object", lambda d: io.BytesIO(gzip.compress(d))),
]


@pytest.mark.parametrize("how, make", SOURCES, ids=[s[0] for s in SOURCES])
def test_every_kind_of_source(how, make):
    data = b"1 1 100 250\r\n1 2 -50\n2 7\n3 1 12.50 8\n\n4 4 4\n"
    r = payfile.records(make(data), findings=True, on_findings="ignore")
    assert columns(r) == [(1, 1, [100, 250]), (1, 2, [-50]), (2, 7, []), (3, 1, [12])]
    assert r.summary.data_ends.line == 5
    assert r == pickle.loads(pickle.dumps(r))


def test_a_file_object_read_from_where_it_stands():
    f = io.BytesIO(b"9 9 9\n1 1 1\n")
    f.readline()
    assert columns(payfile.records(f)) == [(1, 1, [1])]
    with pytest.raises(TypeError, match="binary mode"):
        payfile.records(io.StringIO("1 1 1\n"))


def test_a_failure_raises_with_the_records_before(tmp_path):
    path = tmp_path / "cut.gz"
    path.write_bytes(gzip.compress(b"1 1 1\n2 2 2 2\n" * 20000)[:-50])
    with pytest.raises(payfile.Error, match="the gzip data ends early") as e:
        payfile.records(path)
    assert e.value.filename == str(path)
    got = e.value.result
    assert isinstance(got, payfile.Records) and 0 < len(got) < 40000
    assert columns(got) == reader_columns(path)[0]
    with pytest.raises(FileNotFoundError):
        payfile.records(tmp_path / "missing.txt")


def test_findings_are_told(tmp_path):
    with pytest.warns(payfile.FindingsWarning, match="line 2: an empty line ends the data"):
        payfile.records(b"1 1 x\n\n2 2\n")
    with pytest.raises(payfile.Error, match="1 line has findings"):
        payfile.records(b"1 1 x\n", on_findings="raise")


def test_the_long_frame():
    r = payfile.records(b"1 1 100 250\n1 2\n2 7 -5\n")
    frame = r.to_pandas()
    assert list(frame.columns) == ["record", "asz", "ho", "amount"]
    assert [str(frame[c].dtype) for c in frame.columns] == ["int64", "int32", "int32", "int32"]
    assert frame.values.tolist() == [[0, 1, 1, 100], [0, 1, 1, 250], [2, 2, 7, -5]]
    got = [(x.Asz, x.ho, x.be.tolist()) for x in r]
    assert got == reader_columns(b"1 1 100 250\n1 2\n2 7 -5\n")[0]
    assert r[-1].be.tolist() == [-5]
    with pytest.raises(IndexError):
        r[3]


@pytest.mark.parametrize("size", [1, 3, 1000, 10**6])
def test_reader_and_enumerator_batches_as_one_at_a_time(tmp_path, size):
    path = tmp_path / "pay.txt"
    path.write_bytes(generate("findings", 300 << 10, 6) + b"\n9 9 9\n")
    want = reader_columns(path)[0]
    batches = list(payfile.Reader(path, batch_size=size))
    assert all(isinstance(b, payfile.RecordBatch) for b in batches)
    assert [len(b.asz) for b in batches[:-1]] == [size] * (len(batches) - 1)
    assert 0 < len(batches[-1].asz) <= size
    got = []
    for b in batches:
        assert b.offsets.dtype.name == "int64" and b.asz.dtype.name == "int32"
        got += columns(b)
    assert got == want
    balances = payfile.balances(path, on_findings="ignore")
    sums = list(payfile.Enumerator(path, batch_size=size))
    assert all(isinstance(b, payfile.BalanceBatch) and 0 < len(b.asz) <= size for b in sums)
    assert sum((b.asz.tolist() for b in sums), []) == balances.asz.tolist()
    assert sum((b.egynl.tolist() for b in sums), []) == balances.egynl.tolist()


@pytest.mark.parametrize("call", [payfile.Reader, payfile.Enumerator])
def test_reader_and_enumerator_batches_of_nothing_and_failures(tmp_path, call):
    assert list(call(b"", batch_size=4)) == []
    assert list(call(b"\n1 1 1\n", batch_size=4)) == []
    for wrong, error in ((0, ValueError), (-1, ValueError), (True, TypeError),
                         ("2", TypeError), (1.5, TypeError)):
        with pytest.raises(error, match="batch_size"):
            call(b"1 1 1\n", batch_size=wrong)
    path = tmp_path / "cut.gz"
    path.write_bytes(gzip.compress(b"1 1 1\n2 2 2 2\n" * 20000)[:-50])
    taken = []
    with pytest.raises(payfile.Error, match="the gzip data ends early"):
        for b in call(path, batch_size=1000):
            taken += b.asz.tolist()
    # Every one before the failure, as one at a time gives them.
    before = []
    with pytest.raises(payfile.Error):
        for one in call(path):
            before.append(one[0])
    assert taken == before and len(before) > 1000
