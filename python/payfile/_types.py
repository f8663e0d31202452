"""The values that payfile's calls give, and its exception."""

from __future__ import annotations

import html
import os
from dataclasses import dataclass
from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Tuple, Union

import numpy
import numpy.typing

# An int32 numpy array, as every column of payfile's results is.
Int32Array = numpy.typing.NDArray[numpy.int32]


class Record(NamedTuple):
    """A record of a payment file: one line, as the reader takes it.

    ``Asz`` identifies the record, ``ho`` is the second number (the balances do
    not use it), ``be`` holds the amounts, an int32 array (empty for none).
    """

    Asz: int
    ho: int
    be: Int32Array


class Balance(NamedTuple):
    """A balance: the Asz of a run of records and the sum of its amounts.

    ``egynl`` is the 32-bit wrapping sum, as the tool prints it.
    """

    asz: int
    egynl: int


class RecordBatch(NamedTuple):
    """Records of a payment file as arrays, a batch that ``Reader(source,
    batch_size=n)`` gives a step: int32 ``asz``, ``ho`` and ``amounts``, int64
    ``offsets`` (record i's amounts are ``amounts[offsets[i]:offsets[i + 1]]``)."""

    asz: Int32Array
    ho: Int32Array
    amounts: Int32Array
    offsets: numpy.typing.NDArray[numpy.int64]


class BalanceBatch(NamedTuple):
    """Balances as int32 arrays, a batch that ``Enumerator(source, batch_size=n)`` gives a step."""

    asz: Int32Array
    egynl: Int32Array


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

    asz: Int32Array
    egynl: Int32Array
    findings: Optional[List[Finding]]
    summary: Summary

    def __init__(self, asz: Int32Array, egynl: Int32Array, findings: Optional[List[Finding]],
                 summary: Summary) -> None:
        self.asz = asz
        self.egynl = egynl
        self.findings = findings
        self.summary = summary

    def __len__(self) -> int:
        return len(self.asz)

    def __iter__(self) -> Iterator[Balance]:
        """Each balance as a :class:`Balance` (a Python object each: slow on large files)."""
        return map(Balance, self.asz.tolist(), self.egynl.tolist())

    def __eq__(self, other: object) -> bool:
        """The same balances, findings (or neither kept) and summary."""
        if not isinstance(other, Balances):
            return NotImplemented
        return (numpy.array_equal(self.asz, other.asz)
                and numpy.array_equal(self.egynl, other.egynl)
                and self.findings == other.findings and self.summary == other.summary)

    # Mutable and compared by value: not a dict's key.
    __hash__ = None  # type: ignore[assignment]

    def __getstate__(self) -> Tuple[Int32Array, Int32Array, Optional[List[Finding]], Summary]:
        return self.asz, self.egynl, self.findings, self.summary

    def __setstate__(self, state: Tuple[Int32Array, Int32Array, Optional[List[Finding]],
                                        Summary]) -> None:
        self.asz, self.egynl, self.findings, self.summary = state

    def to_pandas(self) -> Any:
        """The balances as a pandas DataFrame with the int32 columns asz and egynl."""
        import pandas

        return pandas.DataFrame({"asz": self.asz, "egynl": self.egynl}, copy=False)

    def __repr__(self) -> str:
        return "<payfile.Balances of %d balances, %d records, %d findings>" % (
            len(self.asz), self.summary.records, self.summary.findings)

    # Rows that a notebook shows of a large result.
    _html_rows = 10

    def _repr_html_(self) -> str:
        """The counts and the first balances as an HTML table, as a notebook shows them."""
        s = self.summary
        head = "payfile.Balances: %d balances, %d records, %d findings" % (
            len(self.asz), s.records, s.findings)
        if s.data_ends is not None:
            head += "; the data ends at line %d" % s.data_ends.line
        n = min(len(self.asz), self._html_rows)
        rows = "".join("<tr><td>%d</td><td>%d</td></tr>" % (a, e) for a, e in
                       zip(self.asz[:n].tolist(), self.egynl[:n].tolist()))
        if len(self.asz) > n:
            rows += "<tr><td>&hellip;</td><td>&hellip;</td></tr>"
        return ("<p>%s</p><table><thead><tr><th>asz</th><th>egynl</th></tr></thead>"
                "<tbody>%s</tbody></table>" % (html.escape(head), rows))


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
    With ``on_findings="raise"`` it is raised for data that held findings:
    its text the tool's summary of them, ``result`` every balance taken.
    ``summary`` is the result's :class:`Summary` (None without a result).
    """

    message: str
    result: Union[Balances, Dict[str, Balances], None]

    def __init__(self, message: str, *, filename: Union[str, bytes, None] = None,
                 errno: Optional[int] = None,
                 result: Union[Balances, Dict[str, Balances], None] = None) -> None:
        super().__init__(message)
        self.message = message
        self.filename = filename
        if errno:
            self.errno = errno
            self.strerror = os.strerror(errno)
        self.result = result

    @property
    def summary(self) -> Optional[Summary]:
        if isinstance(self.result, dict):
            return self.result[self.filename].summary if self.filename in self.result else None
        return self.result.summary if isinstance(self.result, Balances) else None

    def __str__(self) -> str:
        if self.filename is None:
            return self.message
        return "%s: %s" % (os.fsdecode(self.filename), self.message)

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        return (_rebuild_error, (self.message, self.filename, self.errno, self.result))


def _rebuild_error(message: str, filename: Union[str, bytes, None], errno: Optional[int],
                   result: Union[Balances, Dict[str, Balances], None]) -> Error:
    return Error(message, filename=filename, errno=errno, result=result)


def _failure(what: str, message: str, errno: int, filename: Union[str, bytes, None],
             result: Optional[Balances]) -> Exception:
    """The exception for a failure that the bindings report."""
    if what == "memory":
        return MemoryError(message)
    return Error(message, filename=filename, errno=errno if what == "read" else None,
                 result=result)


__all__: List[str] = ["Record", "Balance", "RecordBatch", "BalanceBatch", "Finding", "Summary", "Balances", "Error",
                      "Int32Array"]
