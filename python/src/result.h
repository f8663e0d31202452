#ifndef PAYFILE_PYTHON_RESULT_H
#define PAYFILE_PYTHON_RESULT_H

// What the calls that give a file's balances (a scan, a join of pieces) hand
// back to Python alike: the columns filled as the balances come, and the tuple
// that payfile.Balances is made of.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <egyenlegek.h>

namespace payfile_python {

namespace py = pybind11;

// A column of int32 that grows as the balances come (realloc, which moves the
// pages of a large block rather than copying them), then handed to numpy.
class column {
public:
  column() = default;
  column(const column &) = delete;
  column &operator=(const column &) = delete;
  ~column();

  // Room for `more` values after the size: throws std::bad_alloc.
  std::int32_t *extend(std::size_t more);
  // The values as a numpy array that owns them; needs the GIL.
  py::array_t<std::int32_t> release();

private:
  std::int32_t *p = nullptr;
  std::size_t n = 0, cap = 0;
};

// The level that `kernel` names, checked: nullptr for None. Throws TypeError
// for a kernel that is not a str, ValueError for a name that is not one of
// payfile::kernel_levels(); `name` holds the name meanwhile.
const char *level_named(const py::object &kernel, std::string &name);

// The tuple (asz, egynl, findings, summary, failure) of a call's balances in
// the two columns (released into arrays), its kept findings (a list of
// payfile.Finding; None for `found` null), its summary as a dict of
// payfile.Summary's fields, `level` the kernel level named there, and None or
// (what, message, errno) for its failure ("read": a read error with its errno;
// "data"; "memory"): sum.failed's, told in the words of `why` when that is
// not empty (a decompressor's: a corrupt or cut stream, bytes after its end),
// which is a failure of its own without one. Needs the GIL.
py::tuple result(column &asz, column &egynl, const std::vector<payfile::finding> *found,
                 const payfile::summary &sum, const char *level, const std::string &why = "");

} // namespace payfile_python

#endif
