/*
 * Turns balances and findings into the Python objects a caller gets. Balances are appended to
 * int32 columns whose storage starts as a malloc block and may move to a mapping; release() then
 * gives that storage to numpy without copying. result() is the last step: it empties the columns
 * into arrays and builds the findings, summary and failure around them, so it runs with the GIL
 * held and after the filling is over.
 */
#include "result.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace payfile_python {

namespace {

// Bytes that are not valid UTF-8 become replacement characters, so a finding's detail taken from a
// damaged file does not raise here.
py::str text(const std::string &s) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

} // namespace

// An empty column gets a one-value block first, so the array has a real pointer with a length of
// 0.
py::array_t<std::int32_t> column::release() {
  if (p == nullptr)
    grow(1);
  struct block {
    std::int32_t *p;
    std::size_t cap;
    bool mapped;
  };
  auto *owned = new block{p, cap, mapped};
  // From here the block has the only claim on the memory: with p still set, the destructor would
  // free what numpy reads.
  p = nullptr;
  cap = 0;
  // As the array's base, the capsule makes numpy use the memory in place, not copy it, and frees
  // it when the last array or view on it goes.
  const py::capsule owner(owned, [](void *q) {
    const auto *b = static_cast<block *>(q);
    let_go(b->p, b->cap, b->mapped);
    delete b;
  });
  return py::array_t<std::int32_t>({static_cast<py::ssize_t>(n)}, {sizeof(std::int32_t)}, owned->p,
                                   owner);
}

void column::let_go(std::int32_t *q, std::size_t values, bool was_mapped) {
#ifdef __linux__
  if (was_mapped) {
    ::munmap(q, values * sizeof(std::int32_t));
    return;
  }
#endif
  (void)values;
  (void)was_mapped;
  std::free(q);
}

// Pointers that extend() gave earlier are stale after this, as the values may move to another
// address. On failure p and cap still describe the old storage.
void column::grow(std::size_t want) {
  if (want < mapped_from) {
    void *q = std::realloc(p, want * sizeof(std::int32_t));
    if (q == nullptr)
      throw std::bad_alloc();
    p = static_cast<std::int32_t *>(q);
    cap = want;
    return;
  }
#ifdef __linux__
  constexpr std::size_t huge = std::size_t(2) << 20;
  // Rounded up to whole 2 MiB: 262144 values are 1 MiB, so 2 MiB are mapped and cap becomes
  // 524288.
  const std::size_t bytes = (want * sizeof(std::int32_t) + huge - 1) / huge * huge;
  void *q;
  if (mapped) {
    // The old length must be the mapping's exact size, which holds because cap is set from the
    // rounded bytes.
    q = ::mremap(p, cap * sizeof(std::int32_t), bytes, MREMAP_MAYMOVE);
  } else {
    q = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (q != MAP_FAILED && n > 0)
      std::memcpy(q, p, n * sizeof(std::int32_t));
  }
  if (q == MAP_FAILED)
    throw std::bad_alloc();
  ::madvise(q, bytes, MADV_HUGEPAGE); // a hint: without it, 4 KiB pages
  if (!mapped)
    std::free(p);
  p = static_cast<std::int32_t *>(q);
  cap = bytes / sizeof(std::int32_t);
  mapped = true;
#endif
}

void append(column &asz, column &egynl, const payfile::balance *b, std::size_t n) {
  std::int32_t *a = asz.extend(n);
  std::int32_t *e = egynl.extend(n);
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = b[i].asz;
    e[i] = b[i].egynl;
  }
}

const char *level_named(const py::object &kernel, std::string &name) {
  if (kernel.is_none())
    return nullptr;
  if (!PyUnicode_Check(kernel.ptr()))
    throw py::type_error(std::string("kernel is a level's name (str) or None, not ") +
                         Py_TYPE(kernel.ptr())->tp_name);
  name = kernel.cast<std::string>();
  std::string names;
  for (const char *level : payfile::kernel_levels()) {
    if (name == level)
      return level;
    names += (names.empty() ? "" : ", ") + std::string(level);
  }
  // The name as repr() shows it: whole, a null byte in it too.
  throw py::value_error("no kernel level " + std::string(py::repr(kernel)) +
                        " in this build on this processor: the levels are " + names);
}

py::tuple result(column &asz, column &egynl, const std::vector<payfile::finding> *found,
                 const payfile::summary &sum, const char *level, const std::string &why) {
  return result(asz, egynl.release(), found, sum, level, why);
}

py::tuple result(column &asz, const py::object &egynl, const std::vector<payfile::finding> *found,
                 const payfile::summary &sum, const char *level, const std::string &why) {
  py::object finding_list = py::none();
  if (found != nullptr) {
    const py::object finding_type = py::module_::import("payfile._types").attr("Finding");
    py::object kinds[8];
    py::list list(found->size());
    for (std::size_t i = 0; i < found->size(); ++i) {
      const payfile::finding &f = (*found)[i];
      // One str per kind, made at first use and shared by its findings. Kinds must stay below 8: 9
      // would land in slot 1.
      py::object &kind = kinds[f.kind & 7];
      if (!kind)
        kind = py::str(payfile::name_of(f.kind));
      list[i] = finding_type(kind, f.line, f.column, text(f.detail));
    }
    finding_list = std::move(list);
  }
  py::dict summary;
  summary["records"] = sum.records;
  summary["balances"] = sum.balances;
  summary["findings"] = sum.findings;
  summary["lines_with_findings"] = sum.lines;
  summary["first_line_with_findings"] =
      sum.first == 0 ? py::object(py::none()) : py::int_(sum.first);
  summary["data_ends"] = sum.ended.line == 0 ? py::object(py::none())
                                             : py::make_tuple(sum.ended.line, sum.ended.column,
                                                              text(sum.ended.detail));
  summary["jobs"] = sum.jobs;
  summary["kernel"] = level != nullptr ? level : payfile::kernel_level();

  py::object failure = py::none();
  if (!why.empty()) {
    const char *what = "data";
    int error = 0;
    // A read error whose words differ from describe()'s is reported as "data" with errno 0.
    if (sum.failed.cause == payfile::failure::read_error && why == payfile::describe(sum.failed)) {
      what = "read";
      error = sum.failed.error;
    } else if (sum.failed.cause == payfile::failure::no_memory) {
      what = "memory";
    }
    failure = py::make_tuple(what, text(why), error);
  }
  return py::make_tuple(asz.release(), egynl, finding_list, summary, failure);
}

} // namespace payfile_python
