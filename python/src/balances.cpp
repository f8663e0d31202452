#include "balances.h"

#include <atomic>
#include <cstdint>
#include <functional>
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

} // namespace

py::list kernel_names() {
  py::list names;
  for (const char *level : payfile::kernel_levels())
    names.append(level);
  return names;
}

py::tuple scan(py::handle source_obj, long long jobs, const py::object &kernel, bool findings,
               bool wide) {
  if (jobs < 0 || jobs > most_jobs)
    throw py::value_error("jobs is 0 (as many threads as pay off) to " + std::to_string(most_jobs) +
                          ", not " + std::to_string(jobs));
  std::string kernel_name;
  const char *level = level_named(kernel, kernel_name);
  const std::unique_ptr<source> src = open_source(source_obj);

  std::atomic<bool> &stop = src->shared->stop;
  payfile::options opt;
  opt.jobs = static_cast<unsigned>(jobs);
  // Looked for always, kept when asked: the summary counts them and tells
  // where the data ended either way.
  opt.findings = true;
  opt.stop = &stop;
  opt.kernel = level;

  column asz, egynl;
  std::vector<std::int64_t> exact; // the sums, when wide
  std::vector<payfile::finding> found;
  payfile::summary sum;
  std::string why;
  const auto take = [&](const balance *b, std::size_t n) { append(asz, egynl, b, n); };
  const auto take_wide = [&](const payfile::wide_balance *b, std::size_t n) {
    std::int32_t *a = asz.extend(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = b[i].asz;
      exact.push_back(b[i].egynl);
    }
  };
  const auto keep = [&](const payfile::finding &f) { found.push_back(f); };
  const std::function<void(const payfile::finding &)> kept =
      findings ? std::function<void(const payfile::finding &)>(keep) : nullptr;
  // A column that cannot grow stops the engine with std::bad_alloc, which
  // reaches Python as MemoryError.
  run_interruptible(
      [&] {
        sum = wide ? payfile::egyenlegek_wide(src->text(), opt, take_wide, kept)
                   : payfile::egyenlegek(src->text(), opt, take, kept);
        // A compressed input is checked to its end, past an empty line too.
        if (!stop)
          why = src->finish(sum.failed);
      },
      stop);
  src->raise_raised();

  if (wide)
    return result(asz,
                  py::array_t<std::int64_t>(static_cast<py::ssize_t>(exact.size()), exact.data()),
                  findings ? &found : nullptr, sum, level, why);
  return result(asz, egynl, findings ? &found : nullptr, sum, level, why);
}

} // namespace payfile_python
