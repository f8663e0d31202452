#include "balances.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <egyenlegek.h>

#include "calls.h"
#include "result.h"
#include "source.h"

namespace payfile_python {

namespace {

// The engine's balance type, as its callback hands it out.
using balance = payfile::balance;
static_assert(sizeof(balance) == 2 * sizeof(std::int32_t), "a balance is two int32");

// The most threads a call takes, as the tool's -j.
constexpr long long most_jobs = 1024;

// The threads that `jobs` asks for, any int (an __index__) taken, as the
// tool's -j: TypeError for another type, ValueError out of range.
unsigned jobs_of(const py::object &jobs) {
  const py::object n = py::reinterpret_steal<py::object>(PyNumber_Index(jobs.ptr()));
  if (!n)
    throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred())
    throw py::error_already_set();
  if (overflow != 0 || v < 0 || v > most_jobs)
    throw py::value_error("jobs is 0 (as many threads as pay off) to " + std::to_string(most_jobs) +
                          ", not " + std::string(py::str(n)));
  return static_cast<unsigned>(v);
}

} // namespace

py::list kernel_names() {
  py::list names;
  for (const char *level : payfile::kernel_levels())
    names.append(level);
  return names;
}

py::tuple scan(py::handle source_obj, const py::object &jobs_obj, const py::object &kernel,
               bool findings) {
  const unsigned jobs = jobs_of(jobs_obj);
  std::string kernel_name;
  const char *level = level_named(kernel, kernel_name);
  const std::unique_ptr<source> src = open_source(source_obj);

  std::atomic<bool> &stop = src->shared->stop;
  payfile::options opt;
  opt.jobs = jobs;
  // Looked for always, kept when asked: the summary counts them and tells
  // where the data ended either way.
  opt.findings = true;
  opt.stop = &stop;
  opt.kernel = level;

  column asz, egynl;
  std::vector<payfile::finding> found;
  payfile::summary sum;
  std::string why;
  const auto take = [&](const balance *b, std::size_t n) { append(asz, egynl, b, n); };
  const auto keep = [&](const payfile::finding &f) { found.push_back(f); };
  // A column that cannot grow stops the engine with std::bad_alloc, which
  // reaches Python as MemoryError.
  run_interruptible(
      [&] {
        sum = findings ? payfile::egyenlegek(src->text(), opt, take, keep)
                       : payfile::egyenlegek(src->text(), opt, take);
        // A compressed input is checked to its end, past an empty line too.
        if (!stop)
          why = src->finish(sum.failed);
      },
      stop);
  src->raise_raised();

  return result(asz, egynl, findings ? &found : nullptr, sum, level, why);
}

} // namespace payfile_python
