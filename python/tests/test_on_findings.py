"""What a call tells of the findings (on_findings): the tool's summary as a
FindingsWarning, an Error carrying the balances, or nothing."""

import pickle
import warnings

import pytest

import payfile
from conftest import tool

# Files and the tool's summary line for each (None: no findings, no line).
FILES = [
    # findings, no early end
    (b"1 1 100 250\n1 2 -50\n2 7\n3 1 12.50 8\n", True),
    (b"1 1 x\n2 2 2147483648\n3\n", True),
    # the data ends at an empty line or a byte 26, more after it
    (b"1 1 100\n1 2 3\n\n5 5 5\n6 6\n", True),
    (b"1 1 12.5\n2 2 2\n\x1a7 7 7\n", True),
    # nothing to tell
    (b"1 1 100 250\n1 2 -50\n2 7\n", False),
    (b"", False),
]


def tool_words(path, kept):
    """The tool's summary of the file at `path`, as the call words it: without
    the program's name, ending with how to list the findings in Python."""
    status, _, err = tool(str(path))
    assert status == 0, err
    if not err:
        return None
    assert err.startswith("balances: ") and err.endswith("; balances --check lists them\n"), err
    rest = "the result's findings list them" if kept else "findings=True lists them"
    return err[len("balances: "):-len("balances --check lists them\n")] + rest


def calls(path):
    """Each call that takes on_findings, as (name, call(on_findings), its balances)."""
    return [
        ("balances", lambda how: payfile.balances(path, on_findings=how), lambda r: r),
        ("balances kept", lambda how: payfile.balances(path, findings=True, on_findings=how),
         lambda r: r),
        ("read_balances", lambda how: payfile.read_balances(path, on_findings=how),
         lambda r: payfile.Balances(r.asz.to_numpy(), r.egynl.to_numpy(), None, None)),
    ]


@pytest.mark.parametrize("data, told", FILES, ids=range(len(FILES)))
def test_warn_raise_and_ignore(tmp_path, data, told):
    path = tmp_path / "pay.txt"
    path.write_bytes(data)
    plain = payfile.balances(path, on_findings="ignore")
    for name, call, balances_of in calls(path):
        want = tool_words(path, kept=name == "balances kept")
        assert (want is not None) == told
        # warn, the default
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            r = call("warn")
        assert balances_of(r).asz.tolist() == plain.asz.tolist(), name
        if told:
            assert len(seen) == 1, name
            w = seen[0]
            assert w.category is payfile.FindingsWarning and issubclass(w.category, UserWarning)
            assert str(w.message) == want, name
            assert w.message.summary == plain.summary
            # Pointed at the caller's line, not the package's.
            assert w.filename == __file__, (name, w.filename)
        else:
            assert seen == [], name
        # ignore
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            r = call("ignore")
        assert balances_of(r).egynl.tolist() == plain.egynl.tolist(), name
        # raise
        if not told:
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                call("raise")
            continue
        with pytest.raises(payfile.Error) as raised:
            call("raise")
        e = raised.value
        assert str(e) == want, name
        assert e.filename == str(path) and e.errno is None
        assert e.result.asz.tolist() == plain.asz.tolist()
        assert e.result.egynl.tolist() == plain.egynl.tolist()
        assert e.summary == plain.summary
        back = pickle.loads(pickle.dumps(e))
        assert str(back) == want and back.summary == plain.summary


def test_the_end_of_the_data_is_told_first(tmp_path):
    path = tmp_path / "pay.txt"
    path.write_bytes(b"1 1 100\n" * 3 + b"2 2 2,5\n\n" + b"3 3 3\n" * 4)
    with pytest.warns(payfile.FindingsWarning) as seen:
        frame = payfile.read_balances(path)
    assert str(seen[0].message) == (
        "%s: line 5: an empty line ends the data: 4 more lines are not read; 2 lines have "
        "findings, the first on line 4; findings=True lists them" % path)
    assert frame.egynl.tolist() == [300, 2]
    summary = frame.attrs["payfile"]
    assert isinstance(summary, payfile.Summary)
    assert summary.data_ends.line == 5 and summary.records == 4


@pytest.mark.parametrize("source, named", [
    (b"1 1 1\n\n2 2\n", False),
    ("path", True),
])
def test_data_is_told_without_a_name(tmp_path, source, named):
    if named:
        source = tmp_path / "pay.txt"
        source.write_bytes(b"1 1 1\n\n2 2\n")
    with pytest.warns(payfile.FindingsWarning) as seen:
        payfile.balances(source)
    text = str(seen[0].message)
    assert text.startswith(str(source) + ": line 2: ") if named else text.startswith("line 2: ")


def test_attrs_hold_the_summary_without_findings(tmp_path):
    frame = payfile.read_balances(b"1 1 5\n2 2 6\n")
    assert frame.attrs["payfile"] == payfile.balances(b"1 1 5\n2 2 6\n").summary
    assert frame.attrs["payfile"].findings == 0


@pytest.mark.parametrize("how", ["Warn", "error", None, 1])
def test_an_unknown_choice_is_refused(how):
    for call in (payfile.balances, payfile.read_balances):
        with pytest.raises(ValueError, match="on_findings is 'warn', 'raise' or 'ignore'"):
            call(b"1 1 x\n", on_findings=how)


@pytest.mark.parametrize("blocksize", [None, 7, 40])
def test_dask_tells_where_a_partition_is_computed(tmp_path, blocksize):
    dask = pytest.importorskip("dask")
    pdask = pytest.importorskip("payfile.dask")
    path = tmp_path / "pay.txt"
    path.write_bytes(b"1 1 100\n1 2 3\n2 2 x\n3 3 3\n\n5 5 5\n6 6\n")
    clean = tmp_path / "clean.txt"
    clean.write_bytes(b"7 7 7\n8 8 8\n")
    want = tool_words(path, kept=False)
    names = [str(path), str(clean)]
    with dask.config.set(scheduler="sync"):
        frame = pdask.read_balances(names, blocksize)
        with pytest.warns(payfile.FindingsWarning) as seen:
            got = frame.compute()
        assert [str(w.message) for w in seen] == [want]
        assert got.egynl.tolist() == [103, 0, 3, 7, 8]
        (r,) = dask.compute(pdask.balances(names, blocksize, on_findings="ignore")[str(path)])
        assert r.egynl.tolist() == [103, 0, 3]
        for made in (lambda: pdask.read_balances(names, blocksize, on_findings="raise").compute(),
                     lambda: dask.compute(pdask.balances(names, blocksize,
                                                         on_findings="raise"))):
            with pytest.raises(payfile.Error) as raised:
                made()
            assert str(raised.value) == want
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            pdask.read_balances(names, blocksize, on_findings="ignore").compute()
    with pytest.raises(ValueError, match="on_findings"):
        pdask.read_balances(names, on_findings="loud")
