"""payfile.dask as dask.dataframe.read_csv users expect it: 64 MiB blocks
by default, include_path_column, meta; the results the same however cut.
Dask's synchronous scheduler, in this process."""

import pandas
import pytest

import payfile
from conftest import generate

dask = pytest.importorskip("dask")
pdask = pytest.importorskip("payfile.dask")


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """A plain file of a little over two default blocks (130 MiB), its runs
    crossing every cut, with findings."""
    path = tmp_path_factory.mktemp("large") / "large.txt"
    chunk = generate("findings", 1 << 20, 31)
    with open(path, "wb") as f:
        for _ in range(130):
            f.write(chunk)
    return path


def test_a_large_file_is_cut_by_default(large):
    want = payfile.read_balances(large, on_findings="ignore")
    with dask.config.set(scheduler="sync"):
        frame = pdask.read_balances(str(large), on_findings="ignore")
        assert frame.npartitions == 2
        got = frame.compute()
        whole = pdask.read_balances(str(large), None, on_findings="ignore")
        assert whole.npartitions == 1
        (r,) = dask.compute(pdask.balances(str(large), on_findings="ignore")[str(large)])
    assert got.asz.tolist() == want.asz.tolist() and got.egynl.tolist() == want.egynl.tolist()
    assert got.index.tolist() == list(range(len(want)))
    alone = payfile.balances(large, jobs=1, on_findings="ignore")
    # The same result as the whole file's, but for the threads it took.
    assert r.summary.jobs == 1 and r == alone


@pytest.fixture
def two(tmp_path):
    a = tmp_path / "pay-a.txt"
    a.write_bytes(b"1 1 100 250\n1 2 -50\n2 7\n" * 40)
    b = tmp_path / "pay-b.txt"
    b.write_bytes(b"4 1 10\n4 2 -3\n")
    return [str(a), str(b)]


@pytest.mark.parametrize("include, column", [(True, "path"), ("source", "source")])
@pytest.mark.parametrize("blocksize", [None, 100])
def test_the_path_column(two, include, column, blocksize):
    with dask.config.set(scheduler="sync"):
        frame = pdask.read_balances(two, blocksize, include_path_column=include)
        got = frame.compute()
    assert list(frame.columns) == ["file", "asz", "egynl", column]
    assert str(frame.dtypes[column]) == "category"
    assert got[column].tolist() == got["file"].tolist()
    assert got[column].tolist() == [two[0]] * 80 + [two[1]]
    assert list(got[column].cat.categories) == two


@pytest.mark.parametrize("include", ["asz", "file", 3, b"path"])
def test_a_path_column_that_cannot_be(two, include):
    with pytest.raises(ValueError, match="include_path_column"):
        pdask.read_balances(two, include_path_column=include)


def test_meta_is_accepted_when_it_describes_the_frame(two):
    frame = pdask.read_balances(two)
    kinds = {"file": "category", "asz": "int32", "egynl": "int32"}
    for meta in (frame._meta, kinds, list(kinds.items())):
        with dask.config.set(scheduler="sync"):
            got = pdask.read_balances(two, meta=meta).compute()
        pandas.testing.assert_frame_equal(got, frame.compute(scheduler="sync"))
    with_path = dict(kinds, path="category")
    pdask.read_balances(two, include_path_column=True, meta=with_path)
    for wrong in ({"asz": "int32", "egynl": "int32"}, dict(kinds, asz="int64"),
                  {"file": "category", "egynl": "int32", "asz": "int32"}, with_path):
        with pytest.raises(ValueError, match="meta does not describe the frame"):
            pdask.read_balances(two, meta=wrong)
