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
                         j.to_end ? UINT64_MAX : j.in.size(), p.end == part::empty_line, bytes,
                         lines, blank);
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
    if (j.m.take(p))
      return true;
    j.cut = stopped(j.opt);
    return j.cut;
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
    if (stopped(j.opt)) {
      j.cut = true;
      return nullptr;
    }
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
  j.cut = false; // the last lines are merged: the work is whole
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

// A work that options::stop ended, or a regular file that the system says is
// shorter now than its size at the open, read through though it was (a read
// can meet a truncation's zeros instead of its end): the summary's failure.
void tell_cut(payfile_internal::job &j, const input &in) {
  if (j.cut) {
    j.sum.failed.cause = failure::stopped;
    j.sum.failed.line = j.m.lines() + 1;
    return;
  }
  if (!in.seekable() || j.to_end || j.sum.ended.line != 0)
    return;
  if (const std::uint64_t now = in.size_now(); now < in.size()) {
    j.sum.failed.cause = failure::shrank;
    j.sum.failed.line = j.m.lines() + 1;
    j.sum.failed.bytes = now;
  }
}

// The balances of `in` to `to`, as egyenlegek and egyenlegek_text hand them out.
summary enumerate(input &in, const options &opt, payfile_internal::sink to) {
  using namespace payfile_internal;
  summary sum;
  if (!in.is_open()) {
    sum.failed.cause = failure::not_open;
    return sum;
  }
  const unsigned jobs = jobs_for(in, opt);
  std::unique_ptr<merger> m;
  try {
    to.wide = to.form != nullptr && opt.wide;
    m = std::make_unique<merger>(to, sum, true, opt.findings);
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
  scan.wide = to.wide || to.wide_records != nullptr;
  scan.keep = to.format != nullptr || static_cast<bool>(to.found);
  scan.finding_rest = to.format != nullptr ? to.format->finding_rest : nullptr;
  scan.stop = opt.stop;
  job j{in, opt, scan, *m, sum};
  // A file of one range is read to its end on one thread, its size a hint: a
  // system's own files (procfs, sysfs) tell 0 or a page for what they hold.
  j.to_end = in.seekable() && in.size() <= range_of(opt);
  const bool done = !j.to_end && jobs > 1 && scan_in_threads(j, range_of(opt), jobs, sum.jobs);
  if (!done) {
    sum.jobs = 1;
    linefile lf(level_for(j.opt.kernel));
    const bool open = !in.seekable() ? lf.open(std::move(in))
                      : j.to_end     ? lf.open_to_end(in)
                                     : lf.open(in, 0, UINT64_MAX, true);
    if (open) {
      lf.count_into(opt.progress);
      scan_alone(j, lf, true);
    } else {
      sum.failed.cause = failure::no_memory;
      sum.failed.line = 1;
    }
  }
  // A moved-from input is closed, and no regular file to tell_cut.
  if (!sum.failed && j.error == nullptr)
    tell_cut(j, in); // NOLINT(bugprone-use-after-move)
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
                   const std::function<void(const payfile::balance *, std::size_t)> &out,
                   const std::function<void(const finding &)> &found) {
  const std::function<void(const char *, std::size_t)> none;
  return enumerate(in, opt, {out, none, nullptr, found, none, nullptr});
}

summary egyenlegek_wide(input &in, const options &opt,
                        const std::function<void(const wide_balance *, std::size_t)> &out,
                        const std::function<void(const finding &)> &found) {
  const std::function<void(const payfile::balance *, std::size_t)> no_records;
  const std::function<void(const char *, std::size_t)> none;
  return enumerate(in, opt, {no_records, none, nullptr, found, none, nullptr, &out});
}

summary egyenlegek_text(input &in, const options &opt,
                        const std::function<void(const char *, std::size_t)> &write,
                        const std::function<void(const finding &)> &found) {
  const std::function<void(const payfile::balance *, std::size_t)> no_records;
  const std::function<void(const char *, std::size_t)> none;
  return enumerate(in, opt, {no_records, write, &payfile_internal::plain, found, none, nullptr});
}

summary egyenlegek_text(input &in, const options &opt, const text_format &format,
                        const std::function<void(const char *, std::size_t)> &write,
                        const std::function<void(const char *, std::size_t)> &write_findings) {
  using payfile_internal::form_text;
  const std::function<void(const payfile::balance *, std::size_t)> no_records;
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
