"""Every record of a payment file at once: payfile.records and its Records."""

from __future__ import annotations

import html
import io
import os
import stat
from typing import Any, Iterator, List, Optional

import numpy
import numpy.typing

from ._types import Finding, Int32Array, Record, Summary

Int64Array = numpy.typing.NDArray[numpy.int64]


class Records:
    """The records of a payment file, as :func:`payfile.records` gives them:
    what :class:`payfile.Reader` yields, in columns.

    asz, ho: int32 arrays, a record a position, in file order.
    amounts: int32, every record's amounts one after another.
    offsets: int64, one more than the records: record i's amounts are
        ``amounts[offsets[i]:offsets[i + 1]]`` (the layout of a list array).
    findings: a list of :class:`payfile.Finding`, or None when not asked for.
    summary: the :class:`payfile.Summary` of the file's scan.
    """

    __slots__ = ("asz", "ho", "amounts", "offsets", "findings", "summary")

    asz: Int32Array
    ho: Int32Array
    amounts: Int32Array
    offsets: Int64Array
    findings: Optional[List[Finding]]
    summary: Summary

    def __init__(self, asz: Int32Array, ho: Int32Array, amounts: Int32Array,
                 offsets: Int64Array, findings: Optional[List[Finding]],
                 summary: Summary) -> None:
        self.asz = asz
        self.ho = ho
        self.amounts = amounts
        self.offsets = offsets
        self.findings = findings
        self.summary = summary

    def __len__(self) -> int:
        return len(self.asz)

    def __getitem__(self, i: int) -> Record:
        """Record i as the reader gives it (its amounts a view of ``amounts``)."""
        n = len(self.asz)
        if not -n <= i < n:
            raise IndexError("record %d of %d" % (i, n))
        i %= n
        return Record(int(self.asz[i]), int(self.ho[i]),
                      self.amounts[self.offsets[i]:self.offsets[i + 1]])

    def __iter__(self) -> Iterator[Record]:
        """Each record as a :class:`payfile.Record` (a Python object each: slow on large files)."""
        return (self[i] for i in range(len(self.asz)))

    def __eq__(self, other: object) -> bool:
        """The same records, findings (or neither kept) and summary."""
        if not isinstance(other, Records):
            return NotImplemented
        return all(numpy.array_equal(getattr(self, c), getattr(other, c))
                   for c in ("asz", "ho", "amounts", "offsets")) and (
            self.findings == other.findings and self.summary == other.summary)

    __hash__ = None  # type: ignore[assignment]

    def __getstate__(self) -> Any:
        return tuple(getattr(self, c) for c in self.__slots__)

    def __setstate__(self, state: Any) -> None:
        for c, v in zip(self.__slots__, state):
            setattr(self, c, v)

    def to_pandas(self) -> Any:
        """The amounts as a long pandas DataFrame: a row an amount, the
        columns ``record`` (int64: the record's position), ``asz``, ``ho``
        (int32: the record's) and ``amount`` (int32); a record without
        amounts has no row."""
        import pandas

        counts = numpy.diff(self.offsets)
        record = numpy.repeat(numpy.arange(len(self.asz), dtype=numpy.int64), counts)
        return pandas.DataFrame({
            "record": record,
            "asz": numpy.repeat(self.asz, counts),
            "ho": numpy.repeat(self.ho, counts),
            "amount": self.amounts,
        }, copy=False)

    def __repr__(self) -> str:
        return "<payfile.Records of %d records, %d amounts, %d findings>" % (
            len(self.asz), len(self.amounts), self.summary.findings)

    def _repr_html_(self) -> str:
        n = min(len(self.asz), 10)
        rows = "".join("<tr><td>%d</td><td>%d</td><td>%s</td></tr>" % (
            r.Asz, r.ho, html.escape(" ".join(map(str, r.be.tolist()))))
            for r in (self[i] for i in range(n)))
        if len(self.asz) > n:
            rows += "<tr><td>&hellip;</td><td>&hellip;</td><td>&hellip;</td></tr>"
        return ("<p>%s</p><table><thead><tr><th>asz</th><th>ho</th><th>amounts</th></tr>"
                "</thead><tbody>%s</tbody></table>" % (html.escape(repr(self)[1:-1]), rows))


def readable_twice(source: Any) -> Any:
    """`source` as the records' two reads take it: a regular file by its name,
    data as it is; a file object's rest, or what a name that is no regular
    file (a pipe) holds, read into bytes first."""
    if isinstance(source, (str, bytes, os.PathLike)) and not isinstance(source, bytes):
        name = os.fspath(source)
        if stat.S_ISREG(os.stat(name).st_mode):
            return source
        with open(name, "rb") as f:
            return f.read()
    if isinstance(source, (bytes, bytearray, memoryview)):
        return source
    read = getattr(source, "read", None)
    if read is None:
        return source  # refused by name, as every call refuses it
    if isinstance(source, io.TextIOBase):
        raise TypeError("the file object gives str, not bytes: open the file in binary mode "
                        "(open(name, 'rb'); sys.stdin.buffer for standard input)")
    data = read()
    if isinstance(data, str):
        raise TypeError("the file object gives str, not bytes: open the file in binary mode "
                        "(open(name, 'rb'); sys.stdin.buffer for standard input)")
    return data
