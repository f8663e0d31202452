/*
 * Passes two questions of thread policy to the engine; the second opens the source just for the
 * answer and drops it on return.
 */
#include "many.h"

#include <cstddef>
#include <memory>

#include <egyenlegek.h>

#include "source.h"

namespace payfile_python {

void bind_many(py::module_ &m) {
  m.def(
      "inputs_at_once",
      [](std::size_t inputs, unsigned jobs) { return payfile::inputs_at_once(inputs, jobs); },
      py::arg("inputs"), py::arg("jobs"),
      "The files read at once, one thread each, for `inputs` files at `jobs` threads.");
  m.def(
      "takes_every_thread",
      [](py::handle obj) {
        try {
          const std::unique_ptr<source> src = open_source(obj);
          return payfile::takes_every_thread(src->text());
        } catch (const py::error_already_set &e) {
          // OSError, which covers a missing or unreadable file, gives false; another Python error
          // goes on to the caller.
          if (!e.matches(PyExc_OSError))
            throw;
          return false;
        }
      },
      py::arg("source"), "Whether the source is worth every thread alone, its turn taken.");
}

} // namespace payfile_python
