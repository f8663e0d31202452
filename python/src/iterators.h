#ifndef PAYFILE_PYTHON_ITERATORS_H
#define PAYFILE_PYTHON_ITERATORS_H

// The reader (infile) and the enumerator (felsorolo) as Python iterators:
// payfile.Reader, giving payfile.Record, and payfile.Enumerator, giving
// payfile.Balance, with the results of the C++ objects, over any source that
// open_source takes.

#include <pybind11/pybind11.h>

namespace payfile_python {

namespace py = pybind11;

// Adds Reader and Enumerator to `m`.
void bind_iterators(py::module_ &m);

} // namespace payfile_python

#endif
