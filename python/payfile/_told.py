"""How a call tells what the data held that was not taken: on_findings."""

import os
import warnings

from ._types import Error

# The values that ``on_findings`` takes, as pandas' ``on_bad_lines``.
CHOICES = ("warn", "raise", "ignore")


class FindingsWarning(UserWarning):
    """A payment file held what the number and line rules did not take.

    Its text is the tool's summary: the file's name, where the data ended
    early (its line and what was not read), then the lines with findings and
    the first of them. ``summary`` is the :class:`payfile.Summary`.
    """

    def __init__(self, message, summary=None):
        super().__init__(message)
        self.summary = summary


def checked(on_findings):
    """`on_findings`, when it is one of CHOICES: else ValueError naming them."""
    if on_findings not in CHOICES:
        raise ValueError("on_findings is 'warn', 'raise' or 'ignore', not %r" % (on_findings,))
    return on_findings


def words(summary, kept=False):
    """The tool's summary of a scan's findings, without the file's name; None
    when there were none; `kept`: whether the result holds the findings.
    The data's early end is told first: the balances
    are of part of the file."""
    if summary is None or summary.findings == 0:
        return None
    said = ""
    if summary.data_ends is not None:
        said = "line %d: %s; " % (summary.data_ends.line, summary.data_ends.detail)
    lines = summary.lines_with_findings
    return said + "%d %s findings, the first on line %d; %s" % (
        lines, "line has" if lines == 1 else "lines have", summary.first_line_with_findings,
        "findings=True lists them" if not kept else "the result's findings list them")


def tell(result, filename, on_findings, stacklevel):
    """Warns of the findings of `result` (a Balances) or raises Error for them
    (its ``result`` that), as `on_findings` says; the warning points
    `stacklevel` frames above the caller of tell."""
    if on_findings == "ignore":
        return
    said = words(result.summary, result.findings is not None)
    if said is None:
        return
    if on_findings == "raise":
        raise Error(said, filename=filename, result=result)
    if filename is not None:
        said = os.fsdecode(filename) + ": " + said
    warnings.warn(FindingsWarning(said, result.summary), stacklevel=stacklevel + 1)
