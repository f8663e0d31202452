#include "balances.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <egyenlegek.h>

#include "calls.h"
#include "source.h"

namespace payfile_python {

namespace {

// The engine's balance type, as its callback hands it out.
using balance = Egyenleg;
static_assert(sizeof(balance) == 2 * sizeof(std::int32_t), "a balance is two int32");

// The most threads a call takes, as the tool's -j.
constexpr long long most_jobs = 1024;

// A column of int32 that grows as the balances come (realloc, which moves the
// pages of a large block rather than copying them), then handed to numpy.
class column {
public:
  column() = default;
  column(const column &) = delete;
  column &operator=(const column &) = delete;
  ~column() { std::free(p); }

  // Room for `more` values after the size: throws std::bad_alloc.
  std::int32_t *extend(std::size_t more) {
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

  // The values as a numpy array that owns them.
  py::array_t<std::int32_t> release() {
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

private:
  std::int32_t *p = nullptr;
  std::size_t n = 0, cap = 0;
};

// The level that `kernel` names, checked: nullptr for None.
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

py::str text(const std::string &s) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

} // namespace

py::list kernel_names() {
  py::list names;
  for (const char *level : payfile::kernel_levels())
    names.append(level);
  return names;
}

py::tuple scan(py::handle source_obj, long long jobs, const py::object &kernel, bool findings) {
  if (jobs < 0 || jobs > most_jobs)
    throw py::value_error("jobs is 0 (as many threads as pay off) to " + std::to_string(most_jobs) +
                          ", not " + std::to_string(jobs));
  std::string kernel_name;
  const char *level = level_named(kernel, kernel_name);
  const std::unique_ptr<source> src = open_source(source_obj);

  std::atomic<bool> stop{false};
  src->stop = &stop;
  payfile::options opt;
  opt.jobs = static_cast<unsigned>(jobs);
  // Looked for always, kept when asked: the summary counts them and tells
  // where the data ended either way.
  opt.findings = true;
  opt.stop = &stop;
  opt.kernel = level;

  column asz, egynl;
  std::vector<payfile::finding> found;
  payfile::summary sum;
  const auto take = [&](const balance *b, std::size_t n) {
    std::int32_t *a = asz.extend(n);
    std::int32_t *e = egynl.extend(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = b[i].asz;
      e[i] = b[i].egynl;
    }
  };
  const auto keep = [&](const payfile::finding &f) { found.push_back(f); };
  // A column that cannot grow stops the engine with std::bad_alloc, which
  // reaches Python as MemoryError.
  run_interruptible(
      [&] {
        sum = findings ? payfile::egyenlegek(src->in, opt, take, keep)
                       : payfile::egyenlegek(src->in, opt, take);
      },
      stop);
  if (src->raised)
    throw *src->raised;

  py::object finding_list = py::none();
  if (findings) {
    const py::object finding_type = py::module_::import("payfile._types").attr("Finding");
    py::object kinds[8];
    py::list list(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      const payfile::finding &f = found[i];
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
  if (sum.failed) {
    const char *what = "data";
    int error = 0;
    if (sum.failed.cause == payfile::failure::read_error) {
      what = "read";
      error = sum.failed.error;
    } else if (sum.failed.cause == payfile::failure::no_memory) {
      what = "memory";
    }
    failure = py::make_tuple(what, text(payfile::describe(sum.failed)), error);
  }
  return py::make_tuple(asz.release(), egynl.release(), finding_list, summary, failure);
}

} // namespace payfile_python
