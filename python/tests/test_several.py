"""Several payment files in one call: a list, a glob pattern, a folder; the
files read at once, each as it is alone; the first that fails raised."""

import gzip
import os
import pathlib

import numpy
import pandas
import pytest

import payfile
from conftest import generate

# Three files, named out of their sorted order in the lists.
THREE = {
    "b.txt": b"1 1 100 250\n1 2 -50\n2 7\n",
    "a.txt": b"4 1 10\n4 2 -3\n5 5 12.50\n",
    "c.txt": b"",
}


@pytest.fixture
def three(tmp_path):
    d = tmp_path / "pay"
    d.mkdir()
    for name, data in THREE.items():
        (d / name).write_bytes(data)
    (d / "sub").mkdir()  # a folder in the folder is no file of it
    return d


def alone(name):
    return payfile.balances(name, on_findings="ignore")


# How the three are named, and the order they are read in.
WAYS = [
    ("list", lambda d: [str(d / "b.txt"), str(d / "a.txt"), str(d / "c.txt")], "bac"),
    ("tuple of paths", lambda d: (d / "c.txt", d / "b.txt", d / "a.txt"), "cba"),
    ("glob", lambda d: str(d / "*.txt"), "abc"),
    ("folder", lambda d: str(d), "abc"),
    ("folder as a path", lambda d: d, "abc"),
]


@pytest.mark.parametrize("way, name_of, order", WAYS, ids=[w[0] for w in WAYS])
@pytest.mark.parametrize("jobs", [0, 1, 4])
def test_one_frame_with_a_file_column(three, way, name_of, order, jobs):
    names = [os.fspath(three / (c + ".txt")) for c in order]
    frame = payfile.read_balances(name_of(three), jobs=jobs, on_findings="ignore")
    assert list(frame.columns) == ["file", "asz", "egynl"]
    assert isinstance(frame.file.dtype, pandas.CategoricalDtype)
    assert list(frame.file.cat.categories) == names
    assert frame.asz.dtype == numpy.int32 and frame.egynl.dtype == numpy.int32
    assert isinstance(frame.index, pandas.RangeIndex) and frame.index.start == 0
    want = [(n, int(a), int(e)) for n in names for a, e in zip(alone(n).asz, alone(n).egynl)]
    assert list(zip(frame.file, frame.asz.tolist(), frame.egynl.tolist())) == want
    assert list(frame.attrs["payfile"]) == names
    assert [s.records for s in frame.attrs["payfile"].values()] == [
        alone(n).summary.records for n in names]


def test_one_file_of_a_pattern_has_no_file_column(three):
    frame = payfile.read_balances(str(three / "b*.txt"))
    assert list(frame.columns) == ["asz", "egynl"]
    assert frame.egynl.tolist() == [300, 0]
    assert isinstance(frame.attrs["payfile"], payfile.Summary)


@pytest.mark.parametrize("jobs", [1, 4])
def test_each_file_as_alone(tmp_path, jobs):
    """Small files at once, a large one (every thread in its turn), a gzip
    and one with findings: each gives what it gives alone."""
    files = {
        "large.txt": generate("runs", 6 << 20, 7),
        "findings.txt": generate("findings", 200 << 10, 8),
        "small.gz": gzip.compress(generate("runs", 50 << 10, 9)),
        "ends.txt": b"1 1 1\n\n2 2 2\n",
    }
    names = []
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
        names.append(str(tmp_path / name))
    names += names[:2]  # named twice: read twice, the same
    got = payfile.balances(names, jobs=jobs, findings=True, on_findings="ignore")
    assert list(got) == names[:4]
    for name in names:
        want = payfile.balances(name, jobs=jobs, findings=True, on_findings="ignore")
        r = got[name]
        assert r.asz.tolist() == want.asz.tolist() and r.egynl.tolist() == want.egynl.tolist()
        assert r.findings == want.findings and r.summary == want.summary
    assert got[names[0]].summary.jobs == jobs


def test_files_warn_each(three):
    with pytest.warns(payfile.FindingsWarning) as seen:
        payfile.read_balances(str(three))
    assert [str(w.message).split(":")[0] for w in seen] == [str(three / "a.txt")]
    assert seen[0].filename == __file__


def test_the_first_that_fails_is_raised_with_those_before(tmp_path):
    good = tmp_path / "good.txt"
    good.write_bytes(b"1 1 5\n")
    cut = tmp_path / "cut.gz"
    cut.write_bytes(gzip.compress(b"2 2 2\n3 3 3\n" * 5000)[:-40])
    missing = tmp_path / "missing.txt"
    told = tmp_path / "told.txt"
    told.write_bytes(b"1 x\n")
    for call in (payfile.balances, payfile.read_balances):
        with pytest.raises(FileNotFoundError) as raised:
            call([good, missing, cut])
        assert raised.value.filename == str(missing)
        assert list(raised.value.result) == [str(good)]
        with pytest.raises(payfile.Error, match="cut.gz: the gzip data ends early") as raised:
            call([good, cut, missing])
        e = raised.value
        assert e.filename == str(cut)
        assert list(e.result) == [str(good), str(cut)]
        assert e.result[str(good)].egynl.tolist() == [5]
        assert e.result[str(cut)].summary == e.summary and e.summary.records > 0
        with pytest.raises(payfile.Error, match="told.txt: 1 line has findings") as raised:
            call([good, told, cut], on_findings="raise")
        assert raised.value.filename == str(told)
        assert list(raised.value.result) == [str(good), str(told)]


@pytest.mark.parametrize("source, error, words", [
    ([], ValueError, "the list of files is empty"),
    ("nothing-*.txt", FileNotFoundError, "no file matches"),
    ([b"1 1 1\n"], TypeError, "not bytes"),
    ([pathlib.Path("a"), 3], TypeError, "not int"),
])
def test_what_names_no_files(tmp_path, monkeypatch, source, error, words):
    monkeypatch.chdir(tmp_path)
    for call in (payfile.read_balances, payfile.files):
        with pytest.raises(error, match=words):
            call(source)
    (tmp_path / "empty").mkdir()
    with pytest.raises(FileNotFoundError, match="no file in the folder"):
        payfile.read_balances("empty")


def test_a_name_that_exists_is_no_pattern(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    pathlib.Path("[a].txt").write_bytes(b"1 1 7\n")
    pathlib.Path("a.txt").write_bytes(b"2 2 8\n")
    assert payfile.files("[a].txt") == ["[a].txt"]
    assert payfile.read_balances("[a].txt").egynl.tolist() == [7]
    assert payfile.files("[a]*.txt") == ["a.txt"]
