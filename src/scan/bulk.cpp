// The balances of a whole input, in one thread or in many: the entry points
// (egyenlegek, egyenlegek_text) and the one-thread run. The input is taken in
// ranges cut at LF (one range, read forward, for one thread or an input that
// is not a regular file); each range is scanned into parts (part.h), on the
// calling thread or the scheduler's (scheduler.h), and the parts are merged in
// file order (merge.h). The number of threads is the policy's (threads.h).
// Nothing here knows a line rule: the lines come from linefile.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "balance_text.h"
#include "diagnose.h"
#include "egyenlegek.h"
#include "job.h"
#include "kernel.h"
#include "merge.h"
#include "part.h"
#include "payfile/linefile.h"
#include "scheduler.h"
#include "threads.h"

namespace payfile_internal {

using payfile::failure;
using payfile::finding;

bool stopped(const payfile::options &opt) {
  return opt.stop != nullptr && opt.stop->load(std::memory_order_relaxed);
}

void tell_end(job &j, const part &p) {
  if (!j.scan.diagnose || (p.end != part::empty_line && p.end != part::byte_26))
    return;
  uint64_t bytes = UINT64_MAX, lines = UINT64_MAX;
  bool blank = !p.rest_seen;
  // An input read forward was moved into its reader, and is closed here.
  if (j.in.seekable())
    linefile::count_rest(j.in, p.end == part::byte_26 ? p.rest + 1 : p.rest,
                         p.end == part::empty_line, bytes, lines, blank);
  try {
    j.m.tell_end(bytes, lines, blank);
  } catch (const std::bad_alloc &) {
    j.sum.failed.cause = failure::no_memory;
    j.sum.failed.line = j.m.lines() + 1;
  } catch (...) {
    j.error = std::current_exception();
  }
}

bool merge_one(job &j, part &p) {
  try {
    return j.m.take(p) || stopped(j.opt);
  } catch (...) {
    j.error = std::current_exception();
    return true;
  }
}

namespace {

// A full part merged at once, and cleared to go on with.
part *give_alone(part *p, void *context) {
  job &j = *static_cast<job *>(context);
  const bool wait = p->wait;
  if (merge_one(j, *p))
    return nullptr;
  if (wait) {
    // The input would wait: what was found goes out before.
    try {
      j.m.flush();
      if (j.opt.waiting)
        j.opt.waiting();
    } catch (...) {
      j.error = std::current_exception();
      return nullptr;
    }
    if (stopped(j.opt))
      return nullptr;
  }
  p->clear();
  return p;
}

} // namespace

void scan_alone(job &j, linefile &lf, bool first_range) {
  std::unique_ptr<part> p;
  try {
    p = std::make_unique<part>(j.scan);
  } catch (const std::bad_alloc &) {
    j.sum.failed.cause = failure::no_memory;
    j.sum.failed.line = j.m.lines() + 1;
    return;
  }
  part *last = scan(lf, p.get(), j.scan, first_range, give_alone, &j);
  if (last == nullptr)
    return;
  merge_one(j, *last);
  if (last->end == part::no_memory) {
    j.sum.failed = last->fail;
    j.sum.failed.line = j.m.lines() + 1;
  } else if (j.error == nullptr) {
    tell_end(j, *last);
  }
}

} // namespace payfile_internal

namespace payfile {

namespace {

// The balances of `in` to `to`, as egyenlegek and egyenlegek_text hand them out.
summary enumerate(input &in, const options &opt, const payfile_internal::sink &to) {
  using namespace payfile_internal;
  summary sum;
  if (!in.is_open()) {
    sum.failed.cause = failure::not_open;
    return sum;
  }
  const unsigned jobs = jobs_for(in, opt);
  std::unique_ptr<merger> m;
  try {
    m = std::make_unique<merger>(to, sum);
  } catch (const std::bad_alloc &) {
    sum.failed.cause = failure::no_memory;
    sum.failed.line = 1;
    in.close();
    return sum;
  }
  scan_options scan;
  scan.form = to.form;
  scan.diagnose = opt.findings;
  scan.stream = !in.seekable();
  scan.keep = to.format != nullptr || static_cast<bool>(to.found);
  scan.finding_rest = to.format != nullptr ? to.format->finding_rest : nullptr;
  scan.stop = opt.stop;
  job j{in, opt, scan, *m, sum};
  const bool done = jobs > 1 && scan_in_threads(j, range_of(opt), jobs, sum.jobs);
  if (!done) {
    sum.jobs = 1;
    linefile lf(level_for(j.opt.kernel));
    if (in.seekable() ? lf.open(in, 0, UINT64_MAX, true) : lf.open(std::move(in))) {
      lf.count_into(opt.progress);
      scan_alone(j, lf, true);
    } else {
      sum.failed.cause = failure::no_memory;
      sum.failed.line = 1;
    }
  }
  // A moved-from input is closed; one read at offsets is closed here, so that
  // the call leaves it the same at every number of threads.
  in.close(); // NOLINT(bugprone-use-after-move)
  if (j.error != nullptr)
    std::rethrow_exception(j.error);
  m->finish();
  return sum;
}

} // namespace

summary egyenlegek(input &in, const options &opt,
                   const std::function<void(const Egyenleg *, std::size_t)> &out,
                   const std::function<void(const finding &)> &found) {
  const std::function<void(const char *, std::size_t)> none;
  return enumerate(in, opt, {out, none, nullptr, found, none, nullptr});
}

summary egyenlegek_text(input &in, const options &opt,
                        const std::function<void(const char *, std::size_t)> &write,
                        const std::function<void(const finding &)> &found) {
  const std::function<void(const Egyenleg *, std::size_t)> no_records;
  const std::function<void(const char *, std::size_t)> none;
  return enumerate(in, opt, {no_records, write, &payfile_internal::plain, found, none, nullptr});
}

summary egyenlegek_text(input &in, const options &opt, const text_format &format,
                        const std::function<void(const char *, std::size_t)> &write,
                        const std::function<void(const char *, std::size_t)> &write_findings) {
  using payfile_internal::form_text;
  const std::function<void(const Egyenleg *, std::size_t)> no_records;
  const std::function<void(const finding &)> no_callback;
  std::unique_ptr<form_text> form;
  try {
    form =
        std::make_unique<form_text>(format.mark.data(), format.mark.size(), format.separator.data(),
                                    format.separator.size(), format.end.data(), format.end.size());
  } catch (const std::bad_alloc &) {
    summary sum;
    sum.failed.cause = failure::no_memory;
    sum.failed.line = 1;
    in.close();
    return sum;
  }
  return enumerate(in, opt,
                   {no_records, write, &form->form(), no_callback, write_findings,
                    format.finding_rest != nullptr ? &format : nullptr});
}

} // namespace payfile
