#ifndef PAYFILE_PYTHON_MANY_H
#define PAYFILE_PYTHON_MANY_H

// The thread policy of many files read at once, as the tool reads them: how
// many at a time, and which file takes every thread in its turn.

#include <pybind11/pybind11.h>

namespace payfile_python {

namespace py = pybind11;

// Adds to `m` inputs_at_once(n, jobs): the files read at once, one thread
// each, for n files and `jobs` threads asked (0: every processor), as
// payfile::inputs_at_once; and takes_every_thread(source): whether the source
// (see open_source) is worth every thread alone (a regular file of 4 MiB or
// more), False for one that cannot be opened (its scan tells why).
void bind_many(py::module_ &m);

} // namespace payfile_python

#endif
