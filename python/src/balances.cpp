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
#include <payfile/decode.h>

#include "calls.h"
#include "result.h"
#include "source.h"

namespace payfile_python {

namespace {

// The engine's balance type, as its callback hands it out.
using balance = Egyenleg;
static_assert(sizeof(balance) == 2 * sizeof(std::int32_t), "a balance is two int32");

// The most threads a call takes, as the tool's -j.
constexpr long long most_jobs = 1024;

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
  // A gzip or zstd input, known by its magic bytes, is decompressed as it is
  // read and checked to its end, as the tool does; `why` is the failure then.
  std::string why;
  run_interruptible(
      [&] {
        payfile::decoded text;
        if (const int e = payfile::decode(src->in, text); e != 0) {
          sum.failed.cause = payfile::failure::read_error;
          sum.failed.error = e;
          sum.failed.line = 1;
          why = payfile::describe(sum.failed);
          return;
        }
        if (!text.refused().empty()) {
          why = text.refused();
          return;
        }
        sum = findings ? payfile::egyenlegek(text.text(), opt, take, keep)
                       : payfile::egyenlegek(text.text(), opt, take);
        if (!stop.load())
          why = text.finish(sum.failed);
      },
      stop);
  if (src->raised)
    throw *src->raised;

  return result(asz, egynl, findings ? &found : nullptr, sum, level, why);
}

} // namespace payfile_python
