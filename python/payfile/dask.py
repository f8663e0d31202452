"""The balances of payment files on a Dask cluster.

read_balances(urlpath) gives a Dask DataFrame of columns ``file``, ``asz`` and
``egynl``, one partition a file (or a block of it), equal to what
payfile.read_balances gives of each file; balances(urlpath) gives, for each file, a Delayed that computes to
what payfile.balances gives (the summary and findings too). The files are named
as dask.bytes.read_bytes takes them: a path, a glob pattern, a list of paths, or
a URL of any store that fsspec has (``s3://bucket/pay-*.txt``), every worker
reading them itself.

A file no larger than ``blocksize`` (64 MiB by default, as
dask.dataframe.read_csv; None for whole files) is one task, scanned where it
is read. A plain file larger than it is cut into blocks of about that many bytes, each cut just
after an LF (as read_bytes cuts at ``delimiter=b"\\n"``); every block is scanned
on a worker of its own into a piece, held there as its inner balances (the
runs wholly inside it) and its ends (the runs open at both ends, its lines,
findings and where the data ended). One small task joins the ends of the
file's pieces in file order, which tells the balances of the runs that cross
a cut and which pieces' inner balances are taken (none after the end of the
data). A partition of read_balances is then a block's: the balances joined
before its inner ones and those, made where the block was scanned; balances()
puts every block's in one result. Together they are exactly the file's. A
compressed file (gzip, zstd: any format that the library knows by its first
bytes) cannot be cut: it is always one task.

Only the arrays, the pieces' ends (pickled in a piece's byte form) and the
results cross processes.
"""

import mmap
import os

import dask
import fsspec
import fsspec.utils
import numpy as np
import pandas as pd
from dask.utils import parse_bytes
from fsspec.implementations.local import LocalFileSystem

import payfile
from payfile import _core
from payfile._told import checked, tell

__all__ = ["balances", "read_balances"]


# As dask.dataframe.read_csv cuts a large file: blocks of 64 MiB.
DEFAULT_BLOCKSIZE = "64 MiB"


def balances(urlpath, blocksize=DEFAULT_BLOCKSIZE, *, findings=False, storage_options=None,
             on_findings="warn"):
    """The files' results, unscanned: a dict of each file's path to a Delayed
    that computes to payfile.balances(file, findings=findings,
    on_findings=on_findings): a file's findings are warned of (or raised)
    where its result is computed.

    ``blocksize`` (bytes, or a string such as ``"64 MiB"``, the default; None
    for whole files) cuts a plain file larger than it into pieces scanned
    apart and joined: the result is the same however it is cut.
    ``storage_options`` go to the store (fsspec). A name that matches no file
    raises FileNotFoundError; a failed read, when computed, raises the error of
    the file (FileNotFoundError, payfile.Error) naming it.
    """
    checked(on_findings)
    fs, plans = _plan(urlpath, blocksize, storage_options)
    out = {}
    for path, blocks in plans:
        key = _token(fs, path, blocks, findings, on_findings)
        if blocks is None:
            out[path] = dask.delayed(_whole, pure=True)(
                fs, path, findings, on_findings, dask_key_name="payfile-balances-" + key
            )
        else:
            pieces = _pieces(fs, path, blocks, key)
            ends = dask.delayed(_join_ends, pure=True)(
                path,
                [_delayed_ends(p, offset, key) for p, (offset, _) in zip(pieces, blocks)],
                findings,
                dask_key_name="payfile-ends-" + key,
            )
            out[path] = dask.delayed(_result_of, pure=True)(
                path, ends, pieces, on_findings, dask_key_name="payfile-join-" + key
            )
    return out


def read_balances(urlpath, blocksize=DEFAULT_BLOCKSIZE, *, storage_options=None,
                  on_findings="warn", include_path_column=False, meta=None):
    """The balances of the files as a Dask DataFrame: columns ``file`` (the
    path, a categorical of every file's path), ``asz`` and ``egynl`` (int32), a
    partition a file in file order, its balances in file order; a file without
    records gives an empty partition. A file cut into blocks (``blocksize``)
    gives a partition a block, in file order, together the file's balances.

    ``blocksize``, ``storage_options`` and ``on_findings`` as for balances();
    the errors too. A file's findings are warned of (or raised) where its
    first partition is computed. ``include_path_column``: True for a column
    ``path`` after the others, or its name, the file's path as a categorical
    (as dask.dataframe.read_csv gives it). ``meta``, as Dask's readers take
    it (an empty DataFrame, or a dict or list of (column, dtype)), is checked
    against the frame's own columns and types: ValueError when it differs.
    """
    from dask.dataframe.core import new_dd_object
    from dask.highlevelgraph import HighLevelGraph

    checked(on_findings)
    path_column = _path_column(include_path_column)
    fs, plans = _plan(urlpath, blocksize, storage_options)
    kind = pd.CategoricalDtype([path for path, _ in plans])
    name = "payfile-frame-" + dask.base.tokenize(
        [_token(fs, path, blocks, False, on_findings) for path, blocks in plans], path_column
    )
    # The categories once in the graph, not again in every task; a partition's
    # task is the file's own, no task of Dask's between.
    kind_key = "payfile-files-" + dask.base.tokenize(kind)
    layer = {kind_key: kind}
    part = 0
    for code, (path, blocks) in enumerate(plans):
        if blocks is None:
            layer[(name, part)] = (
                _whole_frame, fs, path, code, kind_key, on_findings, path_column
            )
            part += 1
            continue
        key = _token(fs, path, blocks, False)
        pieces = [_piece_key(offset, key) for offset, _ in blocks]
        ends = "payfile-ends-" + key
        for (offset, length), piece in zip(blocks, pieces):
            layer[piece] = (_piece, fs, path, offset, length)
            layer[_ends_key(offset, key)] = (_ends, piece)
        layer[ends] = (_join_ends, path, [_ends_key(offset, key) for offset, _ in blocks], False)
        for i, piece in enumerate(pieces):
            last = i == len(pieces) - 1
            layer[(name, part)] = (
                _piece_frame, path, piece, ends, i, last, code, kind_key, on_findings,
                path_column,
            )
            part += 1
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[])
    own = _frame_of(_empty(), 0, kind, 0, path_column)
    _check_meta(meta, own)
    return new_dd_object(graph, name, own, [None] * (part + 1))


def _path_column(include):
    if include is False or include is None:
        return None
    if include is True:
        return "path"
    if isinstance(include, str) and include not in ("file", "asz", "egynl"):
        return include
    raise ValueError("include_path_column is True, False or a column name other than "
                     "file, asz and egynl, not %r" % (include,))


def _check_meta(meta, own):
    """ValueError unless `meta` (None, or what Dask's make_meta takes) has
    the columns and types of the frame `own`."""
    if meta is None:
        return
    from dask.dataframe.utils import make_meta

    given = make_meta(meta)
    if not isinstance(given, pd.DataFrame) or list(given.columns) != list(own.columns) or any(
        str(given[c].dtype) != str(own[c].dtype) for c in own.columns
    ):
        raise ValueError(
            "meta does not describe the frame, whose columns are %s"
            % ", ".join("%s (%s)" % (c, own[c].dtype) for c in own.columns)
        )


# What the graph is made of: the files, and of each the blocks it is cut into.


def _plan(urlpath, blocksize, storage_options):
    """The store and, for each file in order, its path and its blocks as
    (offset, length) pairs, or None for a file taken whole."""
    if isinstance(urlpath, os.PathLike):
        urlpath = os.fspath(urlpath)
    if not isinstance(urlpath, (str, list, tuple)):
        raise TypeError("urlpath must be a path, a glob pattern, a URL or a list of them")
    fs, _, paths = fsspec.core.get_fs_token_paths(
        urlpath, mode="rb", storage_options=storage_options or {}
    )
    if not paths:
        raise FileNotFoundError(2, "no file matches", str(urlpath))
    if blocksize is not None:
        if isinstance(blocksize, str):
            blocksize = parse_bytes(blocksize)
        if not isinstance(blocksize, (int, np.integer)) or isinstance(blocksize, bool):
            raise TypeError("blocksize must be a number of bytes, a string such as '64 MiB', or None")
        blocksize = int(blocksize)
        if blocksize < 1:
            raise ValueError("blocksize must be at least 1 byte")
    plans = []
    for path in paths:
        blocks = None
        if blocksize is not None:
            size = fs.info(path)["size"]
            if size is not None and size > blocksize and not _compressed(fs, path):
                blocks = _blocks(size, blocksize)
        plans.append((path, blocks))
    return fs, plans


def _blocks(size, blocksize):
    """The blocks of a file of `size` bytes, as read_bytes makes them: as many as
    whole blocks of `blocksize` fit, the bytes left over spread among them."""
    count = size // blocksize
    bounds = [size * i // count for i in range(count + 1)]
    return [(a, b - a) for a, b in zip(bounds, bounds[1:])]


def _compressed(fs, path):
    """Whether the file is in a compressed format that the library knows by its
    first bytes, which is read whole from its start: no block of it can be
    scanned alone."""
    with fs.open(path, "rb") as f:
        return _core.format_of(f.read(_HEAD)) != "plain"


# Bytes enough for every magic that the library knows.
_HEAD = 16


def _token(fs, path, blocks, findings, on_findings="ignore"):
    return dask.base.tokenize(fs, path, fs.ukey(path), blocks, findings, on_findings)


def _piece_key(offset, key):
    return f"payfile-piece-{offset}-{key}"


def _ends_key(offset, key):
    return f"payfile-edge-{offset}-{key}"


def _pieces(fs, path, blocks, key):
    return [
        dask.delayed(_piece, pure=True)(
            fs, path, offset, length, dask_key_name=_piece_key(offset, key)
        )
        for offset, length in blocks
    ]


def _delayed_ends(piece, offset, key):
    return dask.delayed(_ends, pure=True)(piece, dask_key_name=_ends_key(offset, key))


# The tasks: plain functions of picklable values.


def _whole(fs, path, findings, on_findings):
    r = _read_whole(fs, path, findings)
    tell(r, path, on_findings, 1)
    return r


def _read_whole(fs, path, findings):
    if isinstance(fs, LocalFileSystem):
        # The library opens a local file itself, and names it in its errors.
        return payfile.balances(path, jobs=1, findings=findings, on_findings="ignore")
    with fs.open(path, "rb") as f:
        data = f.read()
    if _core.format_of(data[:_HEAD]) != "plain":
        return _named(path, payfile.balances, data, jobs=1, findings=findings,
                      on_findings="ignore")
    # Plain text as one piece: bytes given to balances() are read as a stream,
    # whose rest after the end of the data is not counted; a file's is.
    return _named(path, payfile.join, [payfile.piece(data, first=True)], findings=findings)


def _piece(fs, path, offset, length):
    """The block's piece as (asz, egynl, ends): its inner balances, and the
    piece without them, which _join_ends joins."""
    first = offset == 0
    if not isinstance(fs, LocalFileSystem):
        with fs.open(path, "rb") as f:
            _check_size(path, getattr(f, "size", None), offset + length)
            data = fsspec.utils.read_block(f, offset, length, delimiter=b"\n")
        return _parts(data, first=first)
    # A local file's block is scanned where the system maps it: a copy into a
    # new bytes object of the block's size cost 0.7 of the scan's own time.
    with open(path, "rb") as f:
        _check_size(path, os.fstat(f.fileno()).st_size, offset + length)
        start, end = _cut(f, offset, length)
        if start == end:
            return _parts(b"", first=first)
        base = start - start % mmap.ALLOCATIONGRANULARITY
        try:
            m = mmap.mmap(f.fileno(), end - base, access=mmap.ACCESS_READ, offset=base)
        except ValueError:  # cut shorter since the size was looked at
            _check_size(path, os.fstat(f.fileno()).st_size, end)
            raise
        with m:
            # The view is let go by name before the mapping closes: a frame
            # that held it may still be referenced (the worker's profiler
            # samples running frames, a traceback holds them), and a view
            # still exported makes the close raise BufferError.
            with memoryview(m)[start - base :] as block:
                return _parts(block, first=first)


def _check_size(path, size, planned):
    """Raises payfile.Error, as the library tells a file that shrank, when the
    file of `size` bytes (None: unknown) ends before the `planned` byte that
    its blocks were planned to."""
    if size is not None and size < planned:
        raise payfile.Error(
            "the file shrank while being read (it now ends at byte %d)" % size, filename=path
        )


def _cut(f, offset, length):
    """Where read_block(f, offset, length, delimiter=b"\\n") starts and ends."""
    f.seek(offset)
    fsspec.utils.seek_delimiter(f, b"\n", 2**16)
    start = f.tell()
    f.seek(offset + length)
    fsspec.utils.seek_delimiter(f, b"\n", 2**16)
    return start, f.tell()


def _parts(data, first):
    return _core.piece_parts(data, first, None)


def _ends(parts):
    """A piece's ends and the number of its inner balances: what its join
    needs, without them."""
    return parts[2], len(parts[0])


def _join_ends(path, ends, findings):
    """The join of a file's pieces' ends (_ends of each, in file order):
    (segments, taken, made) as _core.join_ends gives them, made the result's
    tuple without the inner balances, and `starts`: where each piece's share
    of the file's balances starts among them."""
    segments, taken, made = _named(
        path, _core.join_ends, [e for e, _ in ends], [n for _, n in ends], findings
    )
    starts, at = [], 0
    for (asz, _), took, (_, n) in zip(segments, taken, ends):
        starts.append(at)
        at += len(asz) + (n if took else 0)
    return segments, taken, made, starts


def _arrays_of(parts, joined, i, last):
    """The i-th piece's share of the file's balances, as (asz, egynl): those
    that the join put before its inner ones, its inner ones if taken, and
    after the last piece's those left open at the file's end."""
    segments, taken = joined[:2]
    shares = [segments[i]]
    if taken[i]:
        shares.append(parts[:2])
    if last:
        shares.append(segments[-1])
    shares = [s for s in shares if len(s[0])] or [shares[0]]
    if len(shares) == 1:
        return shares[0]
    return (np.concatenate([s[0] for s in shares]), np.concatenate([s[1] for s in shares]))


def _made(joined, asz, egynl):
    _, _, found, summary, failure = joined[2]
    return asz, egynl, found, dict(summary), failure


def _result_of(path, joined, pieces, on_findings="ignore"):
    """The file's result from its pieces' parts and the join of their ends,
    its failure raised with the balances before it, its findings told."""
    shares = [_arrays_of(p, joined, i, i == len(pieces) - 1) for i, p in enumerate(pieces)]
    asz = np.concatenate([s[0] for s in shares])
    egynl = np.concatenate([s[1] for s in shares])
    r = _named(path, payfile._result, _made(joined, asz, egynl), None)
    tell(r, path, on_findings, 1)
    return r


def _whole_frame(fs, path, code, kind, on_findings, path_column=None):
    return _frame_of(_whole(fs, path, False, on_findings), code, kind, 0, path_column)


def _piece_frame(path, parts, joined, i, last, code, kind, on_findings="ignore",
                 path_column=None):
    """A block's partition, its index where its share starts in the file's
    balances (so that a file's partitions concatenated have the index 0 to n,
    without a copy of it, as a file's whole partition); the file's failure
    raised by each."""
    asz, egynl = _arrays_of(parts, joined, i, last)
    if joined[2][4] is not None:
        _named(path, payfile._result, _made(joined, asz, egynl), None)
    if i == 0:
        # The file's findings told once, by its first partition; "raise"
        # gives that partition's balances.
        tell(payfile._result(_made(joined, asz, egynl), None), path, on_findings, 1)
    return _frame_of(payfile.Balances(asz, egynl, None, None), code, kind, joined[3][i],
                     path_column)


def _named(path, call, *args, **kwargs):
    """call(*args, **kwargs), a payfile.Error from it told with the file's name."""
    try:
        return call(*args, **kwargs)
    except payfile.Error as e:
        if e.filename is not None:
            raise
        raise payfile.Error(e.message, filename=path, errno=e.errno, result=e.result) from None


def _empty():
    return payfile.Balances(np.empty(0, np.int32), np.empty(0, np.int32), None, None)


def _frame_of(result, code, kind, start=0, path_column=None):
    asz, egynl = _arrays(result)
    codes = np.full(len(asz), code, dtype=np.int32)
    columns = {
        "file": pd.Categorical.from_codes(codes, dtype=kind),
        "asz": asz,
        "egynl": egynl,
    }
    if path_column is not None:
        columns[path_column] = pd.Categorical.from_codes(codes, dtype=kind)
    return pd.DataFrame(columns, index=pd.RangeIndex(start, start + len(asz)), copy=False)


def _arrays(result):
    return result.asz, result.egynl
