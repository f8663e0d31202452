// The extension payfile._core: the engine's balances, the reader and the
// enumerator, for the package payfile, which documents them.
#include <pybind11/pybind11.h>

#include <egyenlegek.h>

#include "balances.h"
#include "iterators.h"
#include "many.h"
#include "piece.h"
#include "records.h"

namespace py = pybind11;

// Runs when payfile._core is first imported: plain functions are added here, the rest by the bind
// functions, which fill the same module.
PYBIND11_MODULE(_core, m) {
  m.doc() = "The bindings of the payfile library; use the package payfile.";
  m.attr("__version__") = PAYFILE_VERSION;
  // Only wide has a default. No call guard releases the GIL here, since scan takes Python objects
  // and lets go of it itself.
  m.def("scan", &payfile_python::scan, py::arg("source"), py::arg("jobs"), py::arg("kernel"),
        py::arg("findings"), py::arg("wide") = false,
        "The balances of source by the engine: (asz, egynl, findings, summary, failure), egynl "
        "int64 exact sums when wide; see "
        "payfile.balances.");
  m.def("kernels", &payfile_python::kernel_names,
        "The kernel levels of this build that this processor runs, from the least to the best.");
  m.def(
      "kernel_level", [] { return payfile::kernel_level(); },
      "The kernel level in use when none is asked for: the best, or PAYFILE_KERNEL's.");
  // The iterators look up payfile._types when a step first needs a type, not here, so binding them
  // does not import it.
  payfile_python::bind_iterators(m);
  payfile_python::bind_pieces(m);
  payfile_python::bind_many(m);
  payfile_python::bind_records(m);
}
