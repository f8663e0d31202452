#ifndef PAYFILE_PYTHON_RECORDS_H
#define PAYFILE_PYTHON_RECORDS_H

// Every record of a source at once, for payfile.records: the columns of what
// the reader (infile) gives a record at a time.

#include <pybind11/pybind11.h>

namespace payfile_python {

namespace py = pybind11;

// The records of `source` (see open_source, which opens it twice: once for the
// engine's summary and findings at `jobs` threads, once for the records) as
// the tuple (asz, ho, amounts, offsets, findings, summary, failure): int32
// arrays of each record's Asz and ho and of every amount in file order, an
// int64 array of n + 1 offsets (record i's amounts are amounts[offsets[i]:
// offsets[i + 1]]), then what scan gives (see balances.h). A regular file is
// read in ranges by up to `jobs` threads (0: as the engine's policy says),
// each from its own first line; anything else by one thread, forward. The
// records are those the reader gives up to where the data ends, the engine's
// summary's count of them. Throws as scan does; releases the GIL meanwhile.
py::tuple records(py::handle source, long long jobs, const py::object &kernel, bool findings);

// Adds records to `m`.
void bind_records(py::module_ &m);

} // namespace payfile_python

#endif
