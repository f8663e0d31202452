"""The values that payfile's calls give, and its exception."""

import os
from dataclasses import dataclass
from typing import List, NamedTuple, Optional

import numpy


class Record(NamedTuple):
    """A record of a payment file: one line, as the reader takes it.

    ``Asz`` identifies the record, ``ho`` is the second number (the balances do
    not use it), ``be`` holds the amounts, an int32 array (empty for none).
    """

    Asz: int
    ho: int
    be: numpy.ndarray


class Balance(NamedTuple):
    """A balance: the Asz of a run of records and the sum of its amounts.

    ``egynl`` is the 32-bit wrapping sum, as the tool prints it.
    """

    asz: int
    egynl: int


class Finding(NamedTuple):
    """What the number and line rules did not take on a line.

    ``kind`` is the kind's name as the tool prints it ("text-left",
    "out-of-range", "few-numbers", "data-ends", "byte-order-mark", "utf-16",
    "cr-line-end", "sum-wraps"); ``line`` and ``column`` count from 1, columns
    in bytes (a sum-wraps finding is at its run's first record, told once the
    run has ended);
    ``detail`` is the tool's message for it.
    """

    kind: str
    line: int
    column: int
    detail: str


@dataclass(frozen=True)
class Summary:
    """What a scan saw, as the tool's summary and its JSON ``end`` tell it.

    records, balances: the records taken and the balances given.
    findings: the findings told (counted whether or not they were kept).
    lines_with_findings, first_line_with_findings: the lines with findings,
        and the first of them (None for none).
    data_ends: None, or the Finding ("data-ends") where an empty line or a
        byte 26 ended the data early: the balances are of the lines before it.
    jobs: the threads that did the work.
    kernel: the kernel level that scanned the lines.
    """

    records: int
    balances: int
    findings: int
    lines_with_findings: int
    first_line_with_findings: Optional[int]
    data_ends: Optional[Finding]
    jobs: int
    kernel: str


class Balances:
    """The balances of a payment file, as :func:`payfile.balances` gives them.

    asz, egynl: int32 numpy arrays, a balance a position, in file order;
        egynl int64, the exact sums, when asked for ``wide``.
    findings: a list of :class:`Finding` in file order, or None when they
        were not asked for (``findings=False``; ``summary.findings`` counts
        them all the same).
    summary: the :class:`Summary`.
    """

    __slots__ = ("asz", "egynl", "findings", "summary")

    def __init__(self, asz, egynl, findings, summary):
        self.asz = asz
        self.egynl = egynl
        self.findings = findings
        self.summary = summary

    def __len__(self):
        return len(self.asz)

    def __iter__(self):
        """Each balance as a :class:`Balance` (a Python object each: slow on large files)."""
        return map(Balance, self.asz.tolist(), self.egynl.tolist())

    def to_pandas(self):
        """The balances as a pandas DataFrame with the int32 columns asz and egynl."""
        import pandas

        return pandas.DataFrame({"asz": self.asz, "egynl": self.egynl}, copy=False)

    def __repr__(self):
        return "<payfile.Balances of %d balances, %d records, %d findings>" % (
            len(self.asz), self.summary.records, self.summary.findings)


class Error(OSError):
    """The data of a payment file could not be read to its end.

    A read error (``errno`` and ``strerror`` set), a compressed file that is
    corrupt or cut short, a line too long to hold in memory, a file that
    shrank while being read. ``str()`` is the tool's message ("pay.gz: the
    gzip data ends early: the file is cut short"); ``message`` is it without
    the name, ``filename`` the name as given (None for data or a file object).
    ``result``, from :func:`payfile.balances`, holds the :class:`Balances`
    read before the failure (the last of them of the records before it), as
    the tool prints them before its message; None from the iterators.
    """

    def __init__(self, message, *, filename=None, errno=None, result=None):
        super().__init__(message)
        self.message = message
        self.filename = filename
        if errno:
            self.errno = errno
            self.strerror = os.strerror(errno)
        self.result = result

    def __str__(self):
        if self.filename is None:
            return self.message
        return "%s: %s" % (os.fsdecode(self.filename), self.message)

    def __reduce__(self):
        return (_rebuild_error, (self.message, self.filename, self.errno, self.result))


def _rebuild_error(message, filename, errno, result):
    return Error(message, filename=filename, errno=errno, result=result)


def _failure(what, message, errno, filename, result):
    """The exception for a failure that the bindings report."""
    if what == "memory":
        return MemoryError(message)
    return Error(message, filename=filename, errno=errno if what == "read" else None,
                 result=result)


__all__: List[str] = ["Record", "Balance", "Finding", "Summary", "Balances", "Error"]
