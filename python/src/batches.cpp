/*
 * Builds a numpy array from each gathered column and passes them, in the order the constructor
 * takes them, to a batch class of payfile._types.
 */
#include "batches.h"

#include <pybind11/numpy.h>

namespace payfile_python {

namespace {

// No base object is given, so numpy copies the data and the array outlives v.
template <class T> py::array_t<T> array_of(const std::vector<T> &v) {
  return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

py::object batch_type(const char *name) { return py::module_::import("payfile._types").attr(name); }

} // namespace

py::object record_columns::made() const {
  return batch_type("RecordBatch")(array_of(asz_), array_of(ho_), array_of(amounts_),
                                   array_of(offsets_));
}

py::object balance_columns::made() const {
  return batch_type("BalanceBatch")(array_of(asz_), array_of(egynl_));
}

} // namespace payfile_python
