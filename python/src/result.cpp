#include "result.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace payfile_python {

namespace {

py::str text(const std::string &s) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

} // namespace

column::~column() { std::free(p); }

std::int32_t *column::extend(std::size_t more) {
  if (n + more > cap) {
    const std::size_t want = std::max({n + more, 2 * cap, std::size_t(4096)});
    void *q = std::realloc(p, want * sizeof(std::int32_t));
    if (q == nullptr)
      throw std::bad_alloc();
    p = static_cast<std::int32_t *>(q);
    cap = want;
  }
  std::int32_t *at = p + n;
  n += more;
  return at;
}

py::array_t<std::int32_t> column::release() {
  if (n < cap) {
    if (void *q = std::realloc(p, std::max<std::size_t>(n, 1) * sizeof(std::int32_t)))
      p = static_cast<std::int32_t *>(q);
  }
  if (p == nullptr &&
      (p = static_cast<std::int32_t *>(std::malloc(sizeof(std::int32_t)))) == nullptr)
    throw std::bad_alloc();
  std::int32_t *data = p;
  p = nullptr;
  const py::capsule owner(data, [](void *q) { std::free(q); });
  return py::array_t<std::int32_t>({static_cast<py::ssize_t>(n)}, {sizeof(std::int32_t)}, data,
                                   owner);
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
  throw py::value_error("no kernel level '" + name +
                        "' in this build on this processor: the levels are " + names);
}

py::tuple result(column &asz, column &egynl, const std::vector<payfile::finding> *found,
                 const payfile::summary &sum, const char *level, const std::string &why) {
  py::object finding_list = py::none();
  if (found != nullptr) {
    const py::object finding_type = py::module_::import("payfile._types").attr("Finding");
    py::object kinds[8];
    py::list list(found->size());
    for (std::size_t i = 0; i < found->size(); ++i) {
      const payfile::finding &f = (*found)[i];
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
  const std::string described = payfile::describe(sum.failed);
  // The decompressor's words, where it says more than the read error it gave.
  const bool decoder = !why.empty() && why != described;
  if (sum.failed || decoder) {
    const char *what = "data";
    int error = 0;
    // A decompressor that fails its read for memory fails it with ENOMEM.
    if (sum.failed.cause == payfile::failure::no_memory ||
        (sum.failed.cause == payfile::failure::read_error && sum.failed.error == ENOMEM)) {
      what = "memory";
    } else if (sum.failed.cause == payfile::failure::read_error && !decoder) {
      what = "read";
      error = sum.failed.error;
    }
    failure = py::make_tuple(what, text(decoder ? why : described), error);
  }
  return py::make_tuple(asz.release(), egynl.release(), finding_list, summary, failure);
}

} // namespace payfile_python
