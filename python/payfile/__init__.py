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

balances(source, *, jobs=0, kernel=None, findings=False, wide=False) -> Balances
    The balances as int32 numpy arrays (egynl int64 exact sums when wide),
    the findings and the summary.
read_balances(source, *, jobs=0, kernel=None, wide=False) -> pandas.DataFrame
    The same as a DataFrame with the columns asz and egynl.
Reader(source), Enumerator(source)
    The C++ reader and enumerator as iterators of Record and Balance.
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

from . import _core
from ._types import Balance, Balances, Error, Finding, Record, Summary, _failure

__version__ = _core.__version__

for _type in (Balance, Balances, Error, Finding, Record, Summary):
    _type.__module__ = __name__

Reader = _core.Reader
Enumerator = _core.Enumerator
Piece = _core.Piece


def balances(source, *, jobs=0, kernel=None, findings=False, wide=False):
    """The balances of a payment file, by the library's engine.

    source: a path (str or os.PathLike), bytes-like data (the file's
        contents), or a binary file object, read from where it stands to its
        end. A named regular file is read by several threads; data and file
        objects by one.
    jobs: the threads, 0 for as many as pay off on the input (about the square
        root of its MiB, up to every processor), as the tool's ``-j``; at most
        1024.
    kernel: the kernel level to scan the lines with, one of :func:`kernels`;
        None for the best (or the one that PAYFILE_KERNEL names). Every level
        gives the same results.
    findings: keep the findings (what was not taken as a number, and where,
        and the balances whose exact sums leave the int32 range), as
        ``balances --check`` lists them; they are counted in any case.
    wide: ``egynl`` as int64, each balance's exact sum, as the tool's
        ``--wide``; else the int32 wrapping sum. A run of more than 2**32
        amounts, whose sum 64 bits may not hold, raises :class:`Error`.

    Returns a :class:`Balances`: ``asz`` and ``egynl`` (int32 arrays, in file
    order), ``findings`` and ``summary``. The data ends at the end of the
    input, an empty line or a byte 26 (``summary.data_ends`` then says where).

    Raises FileNotFoundError, IsADirectoryError, PermissionError (and the
    other errors of opening a name, with ``filename``); :class:`Error` when
    the data cannot be read to its end, its ``result`` the balances read
    before; TypeError for a source of another type or a file object in text
    mode; ValueError for ``jobs`` out of range or a ``kernel`` that is not one
    of :func:`kernels`; MemoryError; KeyboardInterrupt when Ctrl-C stopped it;
    and what a file object's own read raised.
    """
    filename = os.fspath(source) if isinstance(source, (str, os.PathLike)) else None
    return _result(_core.scan(source, jobs, kernel, findings, wide), filename)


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


def read_balances(source, *, jobs=0, kernel=None, wide=False):
    """The balances of a payment file as a pandas DataFrame.

    The columns ``asz`` and ``egynl`` (int32; int64 exact sums with
    ``wide``), a row a balance in file order, with a RangeIndex, as
    ``pandas.read_csv`` gives a table; ``source``, ``jobs``, ``kernel`` and
    ``wide`` as for :func:`balances`, which it calls, and so are its
    exceptions. Needs pandas (python3-pandas), imported only here.
    """
    import pandas

    r = balances(source, jobs=jobs, kernel=kernel, wide=wide)
    return pandas.DataFrame({"asz": r.asz, "egynl": r.egynl}, copy=False)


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
    :func:`kernels`.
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

    From the least to the best, as the tool's PAYFILE_KERNEL names them
    ("portable", "sse2", "avx2", "avx512", "neon").
    """
    return _core.kernels()


__all__ = ["balances", "read_balances", "piece", "join", "kernels", "Reader", "Enumerator",
           "Piece", "Balances", "Summary", "Finding", "Record", "Balance", "Error", "__version__"]
