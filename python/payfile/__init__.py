"""payfile: the balances of payment files, by the payfile library's engine.

A payment file holds one record a line: an identifying number ``Asz``, a
second number ``ho``, then any number of payment amounts, all signed 32-bit
integers. Every run of consecutive records with the same ``Asz`` has one
balance: the ``Asz`` and the 32-bit wrapping sum of the run's amounts
(``egynl``). These are the balances that the ``balances`` tool prints, made by
the same engine, on several threads for a large file.

    >>> import payfile
    >>> r = payfile.balances(b"1 1 100 250\\n1 2 -50\\n2 7\\n")
    >>> r.asz, r.egynl
    (array([1, 2], dtype=int32), array([300,   0], dtype=int32))

balances(source, *, jobs=0, kernel=None, findings=False, on_findings="warn", wide=False) -> Balances
    The balances as int32 numpy arrays (egynl int64 exact sums when wide),
    the findings and the summary; what was not taken warned of
    (FindingsWarning), raised or ignored.
read_balances(source, *, jobs=0, kernel=None, on_findings="warn", wide=False) -> pandas.DataFrame
    The same as a DataFrame with the columns asz and egynl.
records(source, *, jobs=0, kernel=None, findings=False, on_findings="warn") -> Records
    Every record at once: int32 asz, ho, amounts and int64 offsets.
files(source) -> list of str
    The files that a list, a glob pattern or a folder names; balances() of
    a list gives a dict of them, read_balances() one frame with a file column.
Reader(source, *, batch_size=None), Enumerator(source, *, batch_size=None)
    The C++ reader and enumerator as iterators of Record and Balance (with
    batch_size: of RecordBatch and BalanceBatch, arrays a step).
piece(data, *, first, kernel=None) -> Piece; join(pieces, *, findings=False) -> Balances
    A file scanned in pieces anywhere (processes, machines), joined in file
    order into what balances() gives of the whole file; payfile.dask runs
    them on a Dask cluster.
kernels() -> list of str
    The kernel levels that ``kernel`` takes here.

A source is a path (str or os.PathLike), bytes-like data (bytes, bytearray,
memoryview: the file's contents, not a name) or a binary file object (open(...,
"rb"), gzip.open, io.BytesIO, sys.stdin.buffer). Failures raise: the errors of
open for a name (FileNotFoundError, IsADirectoryError, PermissionError, with
``filename``), :class:`Error` (an OSError) for data that cannot be read to its
end, carrying the balances read before, TypeError for a file object that gives
str, MemoryError. Ctrl-C stops a scan (KeyboardInterrupt); the GIL is let go
while the engine runs, so threads can scan files at once.
"""

import os

from . import _core, _many
from ._records import Records, readable_twice
from ._told import FindingsWarning, checked, tell
from ._types import (Balance, BalanceBatch, Balances, Error, Finding, Record, RecordBatch,
                     Summary, _failure)

__version__ = _core.__version__

for _type in (Balance, BalanceBatch, Balances, Error, Finding, FindingsWarning, Record,
              RecordBatch, Records, Summary):
    _type.__module__ = __name__

Reader = _core.Reader
Enumerator = _core.Enumerator
Piece = _core.Piece


def balances(source, *, jobs=0, kernel=None, findings=False, on_findings="warn", wide=False):
    """The balances of a payment file, by the library's engine.

    source: a path (str or os.PathLike), bytes-like data (the file's
        contents), or a binary file object, read from where it stands to its
        end. A named regular file is read by several threads, a compressed
        one of many members or frames (bgzip's) too; data and file objects
        by one. A list or tuple of paths gives a dict of each path
        to its Balances, in their order, the files read at once as the tool
        reads many (:func:`files` names those of a glob pattern or a folder).
    jobs: the threads, 0 for as many as pay off on the input (about the square
        root of its MiB, up to every processor), as the tool's ``-j``; at most
        1024.
    kernel: the kernel level to scan the lines with, one of :func:`kernels`;
        None for the best (or the one that PAYFILE_KERNEL names). Every level
        gives the same results.
    findings: keep the findings (what was not taken as a number, and where,
        and the balances whose exact sums leave the int32 range), as
        ``balances --check`` lists them; they are counted in any case.
    on_findings: what is done when the data held findings, as pandas'
        ``on_bad_lines``: "warn" (the default) issues a
        :class:`FindingsWarning` with the tool's summary of them (where the
        data ended early first: its line and what was not read); "raise"
        raises :class:`Error` with that text, ``result`` the balances;
        "ignore" says nothing.
    wide: ``egynl`` as int64, each balance's exact sum, as the tool's
        ``--wide``; else the int32 wrapping sum. A run of more than 2**32
        amounts, whose sum 64 bits may not hold, raises :class:`Error`.

    Returns a :class:`Balances`: ``asz`` and ``egynl`` (int32 arrays, in file
    order), ``findings`` and ``summary``. The data ends at the end of the
    input, an empty line or a byte 26 (``summary.data_ends`` then says where).

    Raises FileNotFoundError, IsADirectoryError, PermissionError (and the
    other errors of opening a name, with ``filename``); :class:`Error` when
    the data cannot be read to its end, its ``result`` the balances read
    before (of several files: the first that fails, in their order, its
    ``result`` the dict of the files before it and of its own balances); TypeError for a source of another type or a file object in text
    mode; ValueError for ``jobs`` out of range, a ``kernel`` that is not one
    of :func:`kernels` or an unknown ``on_findings``; MemoryError; KeyboardInterrupt when Ctrl-C stopped it;
    and what a file object's own read raised.
    """
    checked(on_findings)
    if _many.is_list(source):
        return _several(_many.files(source), jobs, kernel, findings, on_findings, 3, wide)
    filename = os.fspath(source) if isinstance(source, (str, os.PathLike)) else None
    r = _result(_core.scan(source, jobs, kernel, findings, wide), filename)
    tell(r, filename, on_findings, 2)
    return r


def _several(names, jobs, kernel, findings, on_findings, depth, wide):
    """The Balances of each file of `names` (a dict in their order), read at
    once (`wide`: the exact sums); the first that fails, in order, raised
    with ``result`` the dict of those before it and its own, as far as it was
    read; a warning pointed `depth` frames up."""
    results = {}
    for name, made in zip(names, _many.scan_all(names, jobs, kernel, findings, wide)):
        try:
            if isinstance(made, BaseException):
                raise made
            results[name] = _result(made, name)
            tell(results[name], name, on_findings, depth)
        except Error as e:
            if e.result is not None:
                results[name] = e.result
            e.result = results
            raise
        except OSError as e:
            e.result = results
            raise
    return results


def _result(made, filename):
    """The Balances of what a scan or a join made, or its failure raised."""
    asz, egynl, found, summary, failure = made
    if summary["data_ends"] is not None:
        summary["data_ends"] = Finding("data-ends", *summary["data_ends"])
    result = Balances(asz, egynl, found, Summary(**summary))
    if failure is not None:
        what, message, errno = failure
        raise _failure(what, message, errno, filename, result)
    return result


def read_balances(source, *, jobs=0, kernel=None, on_findings="warn", wide=False):
    """The balances of a payment file as a pandas DataFrame.

    The columns ``asz`` and ``egynl`` (int32; int64 exact sums with
    ``wide``), a row a balance in file order,
    with a RangeIndex, as ``pandas.read_csv`` gives a table; its
    ``attrs["payfile"]`` the scan's :class:`Summary`. ``source`` may also
    be a list of paths, a glob pattern or a folder (see :func:`files`): of
    more than one file the frame starts with the column ``file``, a
    categorical of the names in their order, its attrs a dict of each name's
    Summary, the files read at once as the tool reads many. ``source``, ``jobs``,
    ``kernel``, ``on_findings`` and ``wide`` as for :func:`balances`, which it calls,
    and so are its exceptions. Needs pandas (python3-pandas), imported only
    here.
    """
    import pandas

    checked(on_findings)
    if _many.several(source):
        names = _many.files(source)
        if len(names) > 1:
            return _frame_of_several(names, jobs, kernel, on_findings, wide)
        source = names[0]
    filename = os.fspath(source) if isinstance(source, (str, os.PathLike)) else None
    r = balances(source, jobs=jobs, kernel=kernel, on_findings="ignore", wide=wide)
    tell(r, filename, on_findings, 2)
    frame = pandas.DataFrame({"asz": r.asz, "egynl": r.egynl}, copy=False)
    frame.attrs["payfile"] = r.summary
    return frame


def _frame_of_several(names, jobs, kernel, on_findings, wide):
    import numpy
    import pandas

    results = _several(names, jobs, kernel, False, on_findings, 4, wide)
    kind = pandas.CategoricalDtype(list(dict.fromkeys(names)))
    codes = numpy.concatenate([numpy.full(len(results[n]), kind.categories.get_loc(n),
                                          dtype=numpy.int32) for n in names])
    frame = pandas.DataFrame({
        "file": pandas.Categorical.from_codes(codes, dtype=kind),
        "asz": numpy.concatenate([results[n].asz for n in names]),
        "egynl": numpy.concatenate([results[n].egynl for n in names]),
    }, copy=False)
    frame.attrs["payfile"] = {n: r.summary for n, r in results.items()}
    return frame


def files(source):
    """The names of the files that ``source`` stands for, in order: a list or
    tuple of paths as given, a folder's files by name, a glob pattern's
    matches by name (a name that exists is taken as a file, not a pattern),
    or the one path. Raises FileNotFoundError for a folder or a pattern
    without a file, ValueError for an empty list, TypeError for a value that
    is not a path."""
    return _many.files(source)


def records(source, *, jobs=0, kernel=None, findings=False, on_findings="warn"):
    """Every record of a payment file at once: a :class:`Records` of int32
    arrays ``asz``, ``ho`` and ``amounts`` and int64 ``offsets`` (record i's
    amounts are ``amounts[offsets[i]:offsets[i + 1]]``), the records that
    :class:`Reader` yields up to where the data ends, with the findings (kept
    when ``findings``) and the summary of the engine's scan.

    ``source``, ``jobs``, ``kernel`` (the engine's scan) and ``on_findings``
    as for :func:`balances`, and so are the exceptions (:class:`Error`'s
    ``result`` then the records before the failure). A named regular file is
    read twice, by the engine for the summary and by the reader for the
    records, each on several threads; a file object's rest and a pipe's data
    are read into memory first.
    """
    checked(on_findings)
    filename = os.fspath(source) if isinstance(source, (str, os.PathLike)) else None
    asz, ho, amounts, offsets, found, summary, failure = _core.records(
        readable_twice(source), jobs, kernel, findings)
    if summary["data_ends"] is not None:
        summary["data_ends"] = Finding("data-ends", *summary["data_ends"])
    r = Records(asz, ho, amounts, offsets, found, Summary(**summary))
    if failure is not None:
        what, message, errno = failure
        raise _failure(what, message, errno, filename, r)
    tell(r, filename, on_findings, 2)
    return r


def piece(data, *, first, kernel=None):
    """The piece of a payment file that the bytes-like ``data`` are: a stretch
    of the file cut at line ends (right after an LF, or between the CR and the
    LF of a CR LF), as ``dask.bytes.read_bytes(..., delimiter=b"\\n")`` cuts it.

    first: whether the stretch starts at the file's start, where a byte order
        mark and UTF-16 text are told.
    kernel: as for :func:`balances`.

    A :class:`Piece` holds what joining it to the pieces beside it needs: its
    balances (8 bytes each), the runs open at both ends, its lines and
    findings (counted from its own first line), whether an empty line or a
    byte 26 in it ends the data. It is pickled in a versioned byte form
    (``bytes(piece)``, ``Piece.from_bytes``), so pieces cross processes and
    machines. The GIL is let go while it scans. Raises TypeError for data
    that is not bytes-like, ValueError for a ``kernel`` that is not one of
    :func:`kernels`, :class:`Error` for ``first`` data that starts as a
    compressed file does (gzip, zstd, ...: a stretch of one is no text, and
    :func:`balances` reads the file whole).
    """
    return _core.piece(data, first, kernel)


def join(pieces, *, findings=False):
    """The result of a file's pieces joined in file order: the
    :class:`Balances` that :func:`balances` gives of the whole file by its
    name, however it was cut: the findings (kept when ``findings``) with their
    lines in the file, the end of the data where an empty line or a byte 26 is,
    and in the summary's data-ends finding how much follows it.

    Raises :class:`Error` ("the pieces do not join at a line end") for a piece
    that does not start at a line end of the one before, or marked ``first``
    where it is not the file's start, its ``result`` the balances joined
    before it; TypeError for a value that is not a :class:`Piece`; MemoryError.
    """
    return _result(_core.join(pieces, findings), None)


def kernels():
    """The kernel levels that ``kernel`` takes: this build's that this processor runs.

    From the least to the best, as the tool's PAYFILE_KERNEL names them and
    ``balances --version`` lists them.
    """
    return _core.kernels()


__all__ = ["balances", "read_balances", "files", "records", "Records", "piece", "join", "kernels", "Reader", "Enumerator",
           "Piece", "Balances", "Summary", "Finding", "Record", "Balance", "Error",
           "FindingsWarning", "RecordBatch", "BalanceBatch", "__version__"]
