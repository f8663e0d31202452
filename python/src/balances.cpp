#include "balances.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <egyenlegek.h>
#include <payfile/members.h>
#include <payfile/zip.h>

#include "calls.h"
#include "result.h"
#include "source.h"

namespace payfile_python {

namespace {

// The engine's balance type, as its callback hands it out.
using balance = payfile::balance;
static_assert(sizeof(balance) == 2 * sizeof(std::int32_t), "a balance is two int32");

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
  if (overflow != 0 || v < 0 || v > payfile::most_jobs)
    throw py::value_error("jobs is 0 (as many threads as pay off) to " +
                          std::to_string(payfile::most_jobs) + ", not " + std::string(py::str(n)));
  return static_cast<unsigned>(v);
}

// The entries of the zip archive of `src`, each a payment file of its own, in
// the archive's order: their balances one after another in the columns, and
// the summary the sum of theirs. With more than one entry the findings' and
// the failure's words begin with the entry's name ("b.txt: "), and the first
// line with findings and the data's early end are those of the first entry
// that has them. The first entry that fails (not read, damaged) ends the scan.
// `wide`: the exact sums, int64.
py::tuple scan_zip(source &src, const payfile::options &opt, const char *level, bool findings,
                   bool wide) {
  const std::shared_ptr<payfile::input> &archive = src.decoded->archive();
  std::atomic<bool> &stop = src.shared->stop;
  std::vector<payfile::zip_entry> all;
  std::string why;
  {
    const py::gil_scoped_release nogil;
    why = payfile::zip_entries(*archive, all);
  }
  if (!why.empty())
    raise_failure("data", why, 0, src.filename, py::none());
  const bool named = all.size() > 1;
  column asz, egynl;
  std::vector<std::int64_t> exact; // the sums, when wide
  std::vector<payfile::finding> found;
  payfile::summary total;
  payfile::decode_options how;
  how.program = "payfile";
  for (const payfile::zip_entry &e : all) {
    const std::string name = named ? e.name + ": " : std::string();
    payfile::decoded entry;
    if (const std::string no = payfile::open_entry(archive, e, entry, how); !no.empty()) {
      why = name + no;
      break;
    }
    const std::size_t before = found.size();
    payfile::summary sum;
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
    run_interruptible(
        [&] {
          sum = wide ? payfile::egyenlegek_wide(entry, opt, take_wide, kept)
                     : payfile::egyenlegek(entry, opt, take, kept);
          if (!stop)
            why = entry.finish(sum.failed);
        },
        stop);
    for (std::size_t i = before; i < found.size(); ++i)
      found[i].detail = name + found[i].detail;
    total.records += sum.records;
    total.balances += sum.balances;
    total.findings += sum.findings;
    total.lines += sum.lines;
    total.kinds |= sum.kinds;
    total.jobs = std::max(total.jobs, sum.jobs);
    total.failed = sum.failed;
    if (total.first == 0)
      total.first = sum.first;
    if (total.ended.line == 0 && sum.ended.line != 0) {
      total.ended = sum.ended;
      total.ended.detail = name + total.ended.detail;
    }
    if (!why.empty()) {
      why.insert(0, name);
      break;
    }
  }
  if (wide)
    return result(asz,
                  py::array_t<std::int64_t>(static_cast<py::ssize_t>(exact.size()), exact.data()),
                  findings ? &found : nullptr, total, level, why);
  return result(asz, egynl, findings ? &found : nullptr, total, level, why);
}

} // namespace

py::list kernel_names() {
  py::list names;
  for (const char *level : payfile::kernel_levels())
    names.append(level);
  return names;
}

py::tuple scan(py::handle source_obj, const py::object &jobs_obj, const py::object &kernel,
               bool findings, bool wide) {
  const unsigned jobs = jobs_of(jobs_obj);
  std::string kernel_name;
  const char *level = level_named(kernel, kernel_name);
  const std::unique_ptr<source> src = open_source(source_obj, true);

  std::atomic<bool> &stop = src->shared->stop;
  payfile::options opt;
  opt.jobs = jobs;
  // Looked for always, kept when asked: the summary counts them and tells
  // where the data ended either way.
  opt.findings = true;
  opt.stop = &stop;
  opt.kernel = level;
  if (src->decoded->archive())
    return scan_zip(*src, opt, level, findings, wide);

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
        // As the tool reads it: a regular compressed file of several members
        // or frames on threads, anything else as one text.
        sum = wide ? payfile::egyenlegek_wide(*src->decoded, opt, take_wide, kept)
                   : payfile::egyenlegek(*src->decoded, opt, take, kept);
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
