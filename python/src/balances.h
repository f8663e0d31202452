#ifndef PAYFILE_PYTHON_BALANCES_H
#define PAYFILE_PYTHON_BALANCES_H

// The engine's balances of a whole source, for payfile.balances.

#include <pybind11/pybind11.h>

namespace payfile_python {

namespace py = pybind11;

// The balances of `source` (see open_source) by the engine, at `jobs` threads
// (0: as many as pay off) and the kernel level named `kernel` (None: the
// level in use), its findings kept when `findings`, `egynl` int64 exact sums
// when `wide`. Returns the tuple (asz,
// egynl, findings, summary, failure): two int32 arrays filled as the engine
// hands the balances out, a list of payfile.Finding (None when not kept), a
// dict of the summary's fields, and None or (what, message, errno) for a
// failure after which the arrays hold the balances read before it ("read": a
// read error with its errno; "data": a line too long to hold, a file that
// shrank; "memory"). Throws what open_source throws, TypeError for a `jobs`
// that is not an int, ValueError for a `jobs` out of 0 to payfile::most_jobs or a bad
// `kernel`, what a file object's read raised, KeyboardInterrupt (any
// exception of a signal handler) when one stopped the scan, and MemoryError
// when the balances cannot be held. Releases the GIL while the engine runs.
py::tuple scan(py::handle source, const py::object &jobs, const py::object &kernel, bool findings,
               bool wide);

// The names of the kernel levels that `kernel` takes: payfile::kernel_levels().
py::list kernel_names();

} // namespace payfile_python

#endif
