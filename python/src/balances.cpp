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

// The balances that the engine hands out, in columns: the int32 wrapping
// sums, or under `wide` the exact int64 ones; the findings kept when
// `findings`. A column that cannot grow stops the engine with
// std::bad_alloc, which reaches Python as MemoryError.
struct taken {
  bool wide, findings;
  column asz, egynl;
  std::vector<std::int64_t> exact;
  std::vector<payfile::finding> found;

  // The scan of `in` by the engine, as the tool reads it: a regular
  // compressed file of several members or frames on threads, anything else
  // as one text. Its balances and findings go after those already taken.
  payfile::summary scan(payfile::decoded &in, const payfile::options &opt) {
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
    return wide ? payfile::egyenlegek_wide(in, opt, take_wide, kept)
                : payfile::egyenlegek(in, opt, take, kept);
  }

  // What payfile.balances makes its Balances of (see scan in balances.h).
  py::tuple made(const payfile::summary &sum, const char *level, const std::string &why) {
    if (wide)
      return result(asz,
                    py::array_t<std::int64_t>(static_cast<py::ssize_t>(exact.size()), exact.data()),
                    findings ? &found : nullptr, sum, level, why);
    return result(asz, egynl, findings ? &found : nullptr, sum, level, why);
  }
};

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
  taken t{wide, findings, {}, {}, {}, {}};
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
    const std::size_t before = t.found.size();
    payfile::summary sum;
    run_interruptible(
        [&] {
          sum = t.scan(entry, opt);
          if (!stop)
            why = entry.finish(sum.failed);
        },
        stop);
    for (std::size_t i = before; i < t.found.size(); ++i)
      t.found[i].detail = name + t.found[i].detail;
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
  return t.made(total, level, why);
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

  taken t{wide, findings, {}, {}, {}, {}};
  payfile::summary sum;
  std::string why;
  run_interruptible(
      [&] {
        sum = t.scan(*src->decoded, opt);
        // A compressed input is checked to its end, past an empty line too.
        if (!stop)
          why = src->finish(sum.failed);
      },
      stop);
  src->raise_raised();
  return t.made(sum, level, why);
}

} // namespace payfile_python
