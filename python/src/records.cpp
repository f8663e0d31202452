#include "records.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <egyenlegek.h>
#include <infile.h>

#include "calls.h"
#include "result.h"
#include "source.h"

namespace payfile_python {

namespace {

// infile over the lines that start in a range of a regular file: the reader's
// records of those lines, as the threads of the engine cut a file.
class range_reader : public infile {
public:
  bool open_range(const payfile::input &in, std::uint64_t from, std::uint64_t to) {
    return x.open(in, from, to, from == 0);
  }
};

// The records of one range (or of the whole input), in file order: columns
// that grow without moving their values (see column).
struct taken {
  column asz, ho, amounts;
  std::vector<std::int64_t> ends; // each record's amounts' end in `amounts`
};

// Reads `r` to its first abnorm (the end of its lines, an empty line, a
// failure) or a stop. Throws std::bad_alloc.
template <class R> void take_all(R &r, taken &t, const std::atomic<bool> &stop) {
  befizetes d;
  Statusz s = Statusz::norm;
  std::int64_t end = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    r.Read(s, d);
    if (s != Statusz::norm)
      return;
    *t.asz.extend(1) = d.Asz;
    *t.ho.extend(1) = d.ho;
    if (!d.be.empty())
      std::memcpy(t.amounts.extend(d.be.size()), d.be.data(), d.be.size() * sizeof(std::int32_t));
    end += static_cast<std::int64_t>(d.be.size());
    t.ends.push_back(end);
  }
}

// The records of a regular file in as many ranges as `parts`, one thread
// each: each range's reader stops at an empty line or a byte 26 in it, and the
// ranges after it read on, which the count of the engine's summary cuts off.
void take_ranges(const payfile::input &in, std::vector<taken> &parts,
                 const std::atomic<bool> &stop) {
  const auto n = static_cast<unsigned>(parts.size());
  std::vector<std::exception_ptr> failed(n);
  const std::uint64_t size = in.size();
  const auto work = [&](unsigned i) {
    try {
      range_reader r;
      if (!r.open_range(in, size * i / n, size * (i + 1) / n))
        throw std::bad_alloc();
      take_all(r, parts[i], stop);
      r.Zar();
    } catch (...) {
      failed[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(n - 1);
  for (unsigned i = 1; i < n; ++i)
    threads.emplace_back(work, i);
  work(0);
  for (std::thread &t : threads)
    t.join();
  for (const std::exception_ptr &e : failed)
    if (e)
      std::rethrow_exception(e);
}

// The first `n` records of the parts, in order, copied into the arrays (of n,
// n, their amounts and n + 1 values): a thread a part, so that the arrays'
// pages are first touched by all of them at once.
void join_parts(const std::vector<taken> &parts, std::size_t n, std::int32_t *asz, std::int32_t *ho,
                std::int32_t *amounts, std::int64_t *offsets) {
  offsets[0] = 0;
  std::vector<std::thread> threads;
  std::size_t record = 0;
  std::int64_t amount = 0;
  for (const taken &t : parts) {
    const std::size_t k = std::min(t.asz.size(), n - record);
    if (k == 0)
      break;
    const std::int64_t m = t.ends[k - 1];
    const auto copy = [&t, k, m, a = asz + record, h = ho + record, v = amounts + amount,
                       o = offsets + record + 1, base = amount] {
      std::memcpy(a, t.asz.data(), k * sizeof(std::int32_t));
      std::memcpy(h, t.ho.data(), k * sizeof(std::int32_t));
      if (m != 0)
        std::memcpy(v, t.amounts.data(), static_cast<std::size_t>(m) * sizeof(std::int32_t));
      for (std::size_t j = 0; j < k; ++j)
        o[j] = base + t.ends[j];
    };
    if (&t == &parts.front())
      copy();
    else
      threads.emplace_back(copy);
    record += k;
    amount += m;
  }
  for (std::thread &t : threads)
    t.join();
}

// The records of `in`: a regular file in ranges on the threads that the
// engine's policy gives it under `opt`, anything else forward.
void take_records(payfile::input &in, const payfile::options &opt, std::vector<taken> &parts,
                  const std::atomic<bool> &stop) {
  const unsigned threads = in.seekable() ? payfile::jobs_for(in, opt) : 1;
  parts = std::vector<taken>(threads);
  if (threads > 1) {
    take_ranges(in, parts, stop);
    return;
  }
  infile x;
  if (!x.Nyit(std::move(in)))
    throw std::bad_alloc();
  take_all(x, parts[0], stop);
  x.Zar();
}

} // namespace

py::tuple records(py::handle source_obj, long long jobs, const py::object &kernel, bool findings) {
  if (jobs < 0 || jobs > payfile::most_jobs)
    throw py::value_error("jobs is 0 (as many threads as pay off) to " +
                          std::to_string(payfile::most_jobs) + ", not " + std::to_string(jobs));
  std::string kernel_name;
  const char *level = level_named(kernel, kernel_name);
  const std::unique_ptr<source> scanned = open_source(source_obj);
  const std::unique_ptr<source> read = open_source(source_obj);

  std::atomic<bool> stop{false};
  payfile::options opt;
  opt.jobs = static_cast<unsigned>(jobs);
  opt.findings = true;
  opt.stop = &stop;
  opt.kernel = level;

  std::vector<payfile::finding> found;
  payfile::summary sum;
  std::string why;
  std::vector<taken> parts;
  std::size_t n = 0;       // the records taken
  std::int64_t amount = 0; // and their amounts
  const auto none = [](const payfile::balance *, std::size_t) {};
  const auto keep = [&](const payfile::finding &f) { found.push_back(f); };
  run_interruptible(
      [&] {
        // The engine's scan beside the reads of the records: each on its
        // threads, the two passes over the file at once.
        std::exception_ptr engine_failed;
        std::thread engine([&] {
          try {
            sum = findings ? payfile::egyenlegek(scanned->text(), opt, none, keep)
                           : payfile::egyenlegek(scanned->text(), opt, none);
            if (!stop)
              why = scanned->finish(sum.failed);
          } catch (...) {
            engine_failed = std::current_exception();
          }
        });
        try {
          take_records(read->text(), opt, parts, stop);
        } catch (...) {
          stop = true;
          engine.join();
          throw;
        }
        engine.join();
        if (engine_failed)
          std::rethrow_exception(engine_failed);
        // The records up to where the data ends, as the engine counted them.
        for (const taken &t : parts) {
          const std::size_t k =
              static_cast<std::size_t>(std::min<std::uint64_t>(t.asz.size(), sum.records - n));
          if (k != 0)
            amount += t.ends[k - 1];
          n += k;
        }
      },
      stop);
  scanned->raise_raised();
  read->raise_raised();

  py::array_t<std::int32_t> asz(static_cast<py::ssize_t>(n));
  py::array_t<std::int32_t> ho(static_cast<py::ssize_t>(n));
  py::array_t<std::int32_t> amounts(static_cast<py::ssize_t>(amount));
  py::array_t<std::int64_t> offsets(static_cast<py::ssize_t>(n + 1));
  {
    std::int32_t *a = asz.mutable_data();
    std::int32_t *h = ho.mutable_data();
    std::int32_t *v = amounts.mutable_data();
    std::int64_t *o = offsets.mutable_data();
    const py::gil_scoped_release nogil;
    join_parts(parts, n, a, h, v, o);
  }

  column no_asz, no_egynl;
  const py::tuple rest = result(no_asz, no_egynl, findings ? &found : nullptr, sum, level, why);
  return py::make_tuple(asz, ho, amounts, offsets, rest[2], rest[3], rest[4]);
}

void bind_records(py::module_ &m) {
  m.def("records", &records, py::arg("source"), py::arg("jobs"), py::arg("kernel"),
        py::arg("findings"),
        "The records of source: (asz, ho, amounts, offsets, findings, summary, failure); see "
        "payfile.records.");
}

} // namespace payfile_python
