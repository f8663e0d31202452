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

// A column of int32 that grows as the balances come, then handed to numpy.
// Small, it is a malloc block; past `mapped_from` values (Linux) it is a
// mapping of its own, asked for huge pages and grown by mremap, so that
// growing moves no values and the pages of millions of balances fault in 2 MiB
// at a time: measured on the reference file, a column by realloc cost about
// twice the time a mapping costs (the allocator copies when it grows a block
// from its heap), and 4 KiB pages most of the rest.
class column {
public:
  column() = default;
  column(const column &) = delete;
  column &operator=(const column &) = delete;
  ~column() { let_go(p, cap, mapped); }

  // Room for `more` values after the size: throws std::bad_alloc.
  std::int32_t *extend(std::size_t more) {
    if (n + more > cap)
      grow(std::max({n + more, 2 * cap, std::size_t(4096)}));
    std::int32_t *at = p + n;
    n += more;
    return at;
  }

  // The values as a numpy array that owns them; needs the GIL. Throws
  // std::bad_alloc.
  py::array_t<std::int32_t> release();

  // The values so far (null before the first extend).
  const std::int32_t *data() const { return p; }
  std::size_t size() const { return n; }

private:
#ifdef __linux__
  static constexpr std::size_t mapped_from = std::size_t(1) << 18;
#else
  static constexpr std::size_t mapped_from = SIZE_MAX;
#endif

  static void let_go(std::int32_t *q, std::size_t values, bool was_mapped);
  // Room for `want` values at least, the values kept: throws std::bad_alloc.
  void grow(std::size_t want);

  std::int32_t *p = nullptr;
  std::size_t n = 0, cap = 0;
  bool mapped = false;
};

// Appends the n balances at b to the columns: throws std::bad_alloc.
void append(column &asz, column &egynl, const payfile::balance *b, std::size_t n);

// The level that `kernel` names, checked: nullptr for None. Throws TypeError
// for a kernel that is not a str, ValueError for a name that is not one of
// payfile::kernel_levels(); `name` holds the name meanwhile.
const char *level_named(const py::object &kernel, std::string &name);

// The tuple (asz, egynl, findings, summary, failure) of a call's balances in
// the two columns (released into arrays), its kept findings (a list of
// payfile.Finding; None for `found` null), its summary as a dict of
// payfile.Summary's fields, `level` the kernel level named there (null: the
// one in use), and None or (what, message, errno) for its failure: `why`, the
// failure's words, empty for none ("read": sum.failed's read error, told as
// describe() tells it, with its errno; "memory"; else "data", a decompressor's
// words among them). Needs the GIL.
py::tuple result(column &asz, column &egynl, const std::vector<payfile::finding> *found,
                 const payfile::summary &sum, const char *level, const std::string &why);
// The same with the sums already an array (int64, for exact sums).
py::tuple result(column &asz, const py::object &egynl, const std::vector<payfile::finding> *found,
                 const payfile::summary &sum, const char *level, const std::string &why);

} // namespace payfile_python

#endif
