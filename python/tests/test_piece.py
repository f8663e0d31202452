"""payfile.piece and payfile.join: a file cut at its line ends in every way,
each piece pickled, joins into what payfile.balances gives of the whole file."""

import bz2
import gzip
import itertools
import lzma
import pickle
import random

import pytest

import payfile

FILES = [
    # no lines, one line, no LF at the end
    b"",
    b"\n",
    b"1 1 1",
    b"1 1 1\r",
    b"1 1 1\r\n1 2 2\r\n2 2 2",
    # runs across every cut, amounts that wrap
    b"7 1 2147483647\n7 2 1\n7 3 5\n8 1 -2147483648\n8 2 -1\n",
    # CR LF, CR CR LF (a line holding a CR), a lone CR, CR at the very end
    b"1 1 1\r\n1 2 3\r\r\n1 3 4\r5\n2 1 -1\r\n2 2 2\r",
    b"1 1 1\r\r\n\r\r\n2 2 2\n",
    # an empty line, LF or CR LF, that ends the data, more lines after it
    b"1 1 1\n\n2 2 2\n3 3 3\n",
    b"1 1 1\r\n\r\n2 2 2\r\n",
    b"\n1 1 1\n",
    b"1 1 1\n\n",
    b"1 1 1\n\n\n\n",
    # a byte 26 at a line's start, inside a line, at the end, after an empty line
    b"1 1 1\n\x1a2 2 2\n",
    b"1 1 1\x1a\n2 2 2\n",
    b"1 1 1\n\x1a",
    b"1 1 1\n\n\x1a\n",
    b"\x1a\n1 1 1\n",
    # findings, a byte order mark, UTF-16
    b"\xef\xbb\xbf1 1 1\n2 x 3\n3 1 12.50 8\n4\n5 1 2147483648 7\n",
    b"\xff\xfe1\x00 \x001\x00 \x001\x00\n\x00",
    b"1\x00 \x001\x00 \x005\x00\n\x002\x00 \x002\x00\n\x00",
]


def cuts_of(data):
    """Where a cut may fall: after every LF, and inside every CR LF."""
    out = []
    for i, b in enumerate(data):
        if b == 0x0A and i + 1 < len(data):
            out.append(i + 1)
        if b == 0x0D and data[i + 1 : i + 2] == b"\n":
            out.append(i + 1)
    return out


def cut_ways(data, rng):
    """Sets of cuts: every subset for a short file, else the none, the all
    and some at random."""
    cuts = cuts_of(data)
    if len(cuts) <= 10:
        return [c for k in range(len(cuts) + 1) for c in itertools.combinations(cuts, k)]
    return [(), tuple(cuts)] + [tuple(sorted(rng.sample(cuts, rng.randint(1, len(cuts)))))
                                for _ in range(200)]


def pieces_of(data, cuts, empty=()):
    """The pieces of `data` cut at `cuts`, each through pickle; an empty piece
    before the cut positions in `empty` too (as read_bytes makes of a line
    longer than its blocksize)."""
    bounds = [0, *cuts, len(data)]
    out = []
    for a, b in zip(bounds, bounds[1:]):
        if a in empty:
            out.append(pickle.loads(pickle.dumps(payfile.piece(b"", first=a == 0))))
        out.append(pickle.loads(pickle.dumps(payfile.piece(data[a:b], first=a == 0))))
    return out


def fields(r):
    s = r.summary
    return (r.asz.tolist(), r.egynl.tolist(), r.findings, s.records, s.balances, s.findings,
            s.lines_with_findings, s.first_line_with_findings, s.data_ends)


@pytest.mark.parametrize("data", FILES, ids=range(len(FILES)))
def test_any_cut_joins_as_the_whole_file(tmp_path, data):
    path = tmp_path / "pay.txt"
    path.write_bytes(data)
    want = fields(payfile.balances(path, findings=True))
    rng = random.Random(len(data))
    for cuts in cut_ways(data, rng):
        got = fields(payfile.join(pieces_of(data, cuts), findings=True))
        assert got == want, cuts
    cuts = cuts_of(data)
    every = fields(payfile.join(pieces_of(data, cuts, empty=[0, *cuts]), findings=True))
    assert every == want


# Runs of the least Asz at every cut, so that the stand-in for the pieces'
# inner balances in the join of their ends cannot take the first free Asz.
LEAST = b"".join(b"%d 1 %d\n" % (-2147483648 + i // 2, i) for i in range(12))


@pytest.mark.parametrize("data", FILES + [LEAST], ids=range(len(FILES) + 1))
def test_inner_balances_and_ends_join_as_the_whole_file(tmp_path, data):
    """payfile.dask's way: each piece's inner balances apart from its ends,
    the ends alone joined (through pickle), each piece's share put together."""
    pdask = pytest.importorskip("payfile.dask")
    path = tmp_path / "pay.txt"
    path.write_bytes(data)
    want = fields(payfile.balances(path, findings=True))
    rng = random.Random(len(data))
    for cuts in cut_ways(data, rng)[:64]:
        bounds = [0, *cuts, len(data)]
        parts = [pdask._parts(data[a:b], a == 0) for a, b in zip(bounds, bounds[1:])]
        ends = [pickle.loads(pickle.dumps(pdask._ends(p))) for p in parts]
        joined = pdask._join_ends(str(path), ends, True)
        got = pdask._result_of(str(path), joined, parts)
        assert fields(got) == want, cuts
        shares = [pdask._arrays_of(p, joined, i, i == len(parts) - 1) for i, p in enumerate(parts)]
        assert [int(x) for s in shares for x in s[0]] == want[0], cuts


def test_findings_kept_only_when_asked():
    data = FILES[18]
    whole = payfile.balances(data, findings=True)
    r = payfile.join([payfile.piece(data, first=True)])
    assert r.findings is None and r.summary.findings == len(whole.findings) > 0


def test_piece_tells_its_cut():
    p = payfile.piece(b"1 1 1\n\n2 2 2\n", first=True)
    assert (p.first, p.size, p.lines, p.records, p.data_ended) == (True, 13, 2, 1, True)
    q = payfile.Piece.from_bytes(bytes(p))
    assert (q.first, q.size, q.lines, q.records, q.data_ended) == (True, 13, 2, 1, True)


# Joins that are refused: the balances before the bad piece come with the
# error, the last of them the run open where it stopped.
@pytest.mark.parametrize("parts,before", [
    ([(b"1 1 1\n2 2", True), (b"2 3 3\n", False)], [1, 2]),  # a cut inside a line
    ([(b"1 1 1\r", True), (b"2 2 2\n", False)], []),       # a CR that no LF follows
    ([(b"1 1 1\n", True), (b"2 2 2\n", True)], [1]),       # a second first piece
    ([(b"1 1 1\n", False)], []),                           # the first not marked first
])
def test_bad_cut_refused(parts, before):
    pieces = [payfile.piece(d, first=f) for d, f in parts]
    with pytest.raises(payfile.Error, match="do not join") as e:
        payfile.join(pieces)
    assert e.value.result.asz.tolist() == before


def test_byte_form_changed_refused():
    form = bytearray(bytes(payfile.piece(b"1 1 1\n2 2 2\n", first=True)))
    for at in (0, 4, len(form) // 2, len(form) - 1):
        changed = bytearray(form)
        changed[at] ^= 0x01
        with pytest.raises(ValueError, match="byte form"):
            payfile.Piece.from_bytes(bytes(changed))
    with pytest.raises(ValueError, match="byte form"):
        payfile.Piece.from_bytes(bytes(form[:-1]))


@pytest.mark.parametrize("call", [
    lambda: payfile.piece("1 1 1\n", first=True),
    lambda: payfile.join([b"1 1 1\n"]),
    lambda: payfile.join(payfile.piece(b"1 1 1\n", first=True)),
])
def test_wrong_types(call):
    with pytest.raises(TypeError):
        call()


# A file's start in a compressed format is refused by its magic, in the words
# the tool refuses a format with; a piece of a compressed stream is no text,
# and cannot be decompressed alone. Later pieces hold no magic to tell.
@pytest.mark.parametrize("compress, shown", [
    (gzip.compress, "a gzip file"),
    (bz2.compress, "a bzip2 file"),
    (lzma.compress, "an xz file"),
    (lambda d: b"\x1f\x9d\x90" + d, "a compress (.Z) file"),  # a format never read
])
def test_a_compressed_start_refused(compress, shown):
    data = compress(b"1 1 100\n2 2 200\n" * 50)
    with pytest.raises(payfile.Error) as e:
        payfile.piece(data, first=True)
    assert str(e.value) == (shown + ", which payfile.piece does not read (a compressed stream "
                            "cannot be cut into pieces: payfile.balances reads it whole); "
                            "decompress it first")
    with pytest.raises(payfile.Error, match="payfile.piece does not read"):
        payfile._core.piece_parts(data, True, None)
    assert payfile.piece(data, first=False).size == len(data)
