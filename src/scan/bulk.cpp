// The balances of a whole input, in one thread or in many. The input is taken
// in ranges cut at LF (one range, read forward, for one thread or an input that
// is not a regular file); each range is scanned into parts (part.h), and the
// parts are joined here in file order, a run that crosses a range end becoming
// one balance. Nothing here knows a line rule: the lines come from linefile.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "balance_text.h"
#include "diagnose.h"
#include "egyenlegek.h"
#include "part.h"
#include "payfile/linefile.h"

namespace payfile_internal {

namespace {

using payfile::failure;
using payfile::finding;

constexpr size_t default_range = size_t(1) << 18;
// About what one thread scans in the time that starting one more thread and
// handing it work costs. With n threads a file of s bytes takes about
// s / n + n * start_cost scans' time, least at n = sqrt(s / start_cost): a
// thread for every processor only pays off on a large file.
constexpr double start_cost = 1 << 20;

// Where the merge hands out what it joined: the balances as records or as
// text in a form, the findings to a callback or as text.
struct sink {
  const std::function<void(const Egyenleg *, size_t)> &records;
  const std::function<void(const char *, size_t)> &text; // when `form` is set
  const balance_form *form;
  const std::function<void(const finding &)> &found;
  const std::function<void(const char *, size_t)> &found_text; // when `format` is set
  const payfile::text_format *format; // its finding mark and rest, or nullptr
};

// Joins parts in file order and hands out their balances, as records or as
// text, and their findings. Allocates its buffers once; throws std::bad_alloc.
class merger {
public:
  merger(const sink &to, payfile::summary &into)
      : out(to), sum(into),
        text(to.form != nullptr ? new char[text_block + room_of(*to.form)] : nullptr),
        told_room(found_block + 4096 + (to.format != nullptr ? to.format->finding_mark.size() : 0)),
        told_text(to.format != nullptr ? new char[told_room] : nullptr) {
    if (to.format != nullptr)
      told_mark = to.format->finding_mark + std::string(16, '\0');
  }

  // Joins a part; true when the data ended in it (or reading failed).
  bool take(part &p) {
    size_t at = 0;
    if (told_text != nullptr)
      p.found_text.append(16, '\0'); // for tell_text's copies 16 bytes at a time
    for (const part::kept_finding &k : p.found) {
      if (told_text != nullptr) {
        tell_text(base + k.line, p.found_text.data() + at, k.length);
      } else if (out.found) {
        // One finding handed out, its detail's room used again for the next.
        told.kind = k.kind;
        told.line = base + k.line;
        told.column = k.column;
        told.detail.assign(p.found_text, at, k.length);
        out.found(told);
      }
      at += k.length;
    }
    sum.findings += p.findings;
    sum.kinds |= p.kinds;
    sum.lines += p.finding_lines;
    if (sum.first == 0 && p.first_finding != 0)
      sum.first = base + p.first_finding;
    if (p.has_lead) {
      // A lead is whole: a run of another Asz followed it in its range.
      join(p.lead);
      push(cur);
      have = false;
    }
    if (!p.runs.empty() || p.text_used > 0) {
      // The runs whole, and the one before them then too.
      if (have)
        push(cur);
      have = false;
      for (const run &r : p.runs)
        push(r);
      if (p.text_used > 0)
        write(p.text.get(), p.text_used, p.text_runs);
    }
    if (p.has_tail)
      join(p.tail);
    sum.records += p.records;
    if (p.end == part::empty_line || p.end == part::byte_26)
      end_line = base + p.end_line;
    if (p.end == part::failed) {
      sum.failed = p.fail;
      sum.failed.line += base;
    }
    base += p.lines;
    return p.end != part::more;
  }

  // A finding of the merger's own (the data's end), at a line already counted.
  void note(const finding &f) {
    ++sum.findings;
    sum.kinds |= 1u << f.kind;
    ++sum.lines;
    if (sum.first == 0)
      sum.first = f.line;
    if (told_text != nullptr) {
      std::string rest;
      out.format->finding_rest(f, rest);
      const size_t n = rest.size();
      rest.append(16, '\0');
      tell_text(f.line, rest.data(), n);
    } else if (out.found) {
      out.found(f);
    }
  }

  void finish() {
    if (have)
      push(cur);
    have = false;
    flush();
  }

  // Hands out the findings and balances held.
  void flush() {
    flush_told();
    flush_balances();
  }

  uint64_t lines() const { return base; }
  uint64_t ended_line() const { return end_line; }

private:
  void join(const run &r) {
    if (have && r.asz == cur.asz) {
      cur.sum += r.sum;
      return;
    }
    if (have)
      push(cur);
    cur = r;
    have = true;
  }
  void push(const run &r) {
    ++sum.balances;
    if (out.form != nullptr) {
      used_text = static_cast<size_t>(
          put_balance(text.get() + used_text, *out.form, r.asz, static_cast<int32_t>(r.sum)) -
          text.get());
      if (used_text > text_block)
        flush_balances();
      return;
    }
    batch[used++] = {r.asz, static_cast<int>(r.sum)};
    if (used == batch_size)
      flush_balances();
  }
  // The text of `runs` whole balances, made where the lines were taken.
  void write(const char *t, size_t n, size_t runs) {
    sum.balances += runs;
    if (used_text + n <= text_block) {
      std::memcpy(text.get() + used_text, t, n);
      used_text += n;
      return;
    }
    flush_balances();
    out.text(t, n);
  }
  // A finding's text: the mark, the line number and the rest made where it was
  // found, which has 16 bytes readable past its end.
  void tell_text(uint64_t line, const char *rest, size_t n) {
    const size_t mark = told_mark.size() - 16;
    const size_t need = mark + 24 + n + 16; // a line number and decimal::put's slack; a copy's
    if (used_told + need > told_room) {
      flush_told();
      if (need > told_room) {
        told_text.reset(new char[need]);
        told_room = need;
      }
    }
    char *q = told_text.get() + used_told;
    q = copy(q, told_mark.data(), mark);
    q = line <= INT32_MAX ? decimal::put(q, static_cast<int>(line))
                          : std::to_chars(q, q + 20, line).ptr;
    used_told = static_cast<size_t>(copy(q, rest, n) - told_text.get());
    if (used_told >= found_block)
      flush_told();
  }
  // Copies n bytes 16 at a time, which a finding's pieces are padded for: a
  // call into memcpy for each would cost a file of findings a good part of the
  // merge's time.
  static char *copy(char *q, const char *p, size_t n) {
    for (size_t i = 0; i < n; i += 16)
      std::memcpy(q + i, p + i, 16);
    return q + n;
  }
  void flush_balances() {
    if (used > 0)
      out.records(batch, used);
    used = 0;
    if (used_text > 0)
      out.text(text.get(), used_text);
    used_text = 0;
  }
  void flush_told() {
    if (used_told > 0 && out.found_text)
      out.found_text(told_text.get(), used_told);
    used_told = 0;
  }

  static constexpr size_t batch_size = 4096;
  static constexpr size_t text_block = size_t(1) << 16;
  static constexpr size_t found_block = size_t(1) << 16;
  const sink &out;
  payfile::summary &sum;
  finding told;
  Egyenleg batch[batch_size];
  size_t used = 0;
  std::unique_ptr<char[]> text; // text_block and a balance's room
  size_t used_text = 0;
  std::string told_mark;             // the findings' mark and 16 bytes of padding
  size_t told_room;                  // of told_text
  std::unique_ptr<char[]> told_text; // the findings' text, when they are made as text
  size_t used_told = 0;
  run cur{0, 0};
  bool have = false;
  uint64_t base = 0;
  uint64_t end_line = 0;
};

// What the scan of the input shares between the threads and the merge.
struct job {
  payfile::input &in;
  const payfile::options &opt;
  scan_options scan;
  merger &m;
  payfile::summary &sum;
  std::exception_ptr error = nullptr; // a callback's exception, thrown again at the end
};

bool stopped(const payfile::options &opt) {
  return opt.stop != nullptr && opt.stop->load(std::memory_order_relaxed);
}

// The data-ends finding, once the part in which the data ended is merged.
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
    finding f;
    if (data_ends(p.end == part::byte_26, j.m.ended_line(), p.column, bytes, lines, blank, f)) {
      j.m.note(f);
      j.sum.ended = std::move(f);
    }
  } catch (const std::bad_alloc &) {
    j.sum.failed.cause = failure::no_memory;
    j.sum.failed.line = j.m.lines() + 1;
  } catch (...) {
    j.error = std::current_exception();
  }
}

// Merges a part on the calling thread; true when the work is to stop.
bool merge_one(job &j, part &p) {
  try {
    return j.m.take(p) || stopped(j.opt);
  } catch (...) {
    j.error = std::current_exception();
    return true;
  }
}

// --- one thread: the lines of [from, end) scanned and merged as they come --------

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

// Scans `lf` on the calling thread, merging as it goes; a memory failure is
// the summary's.
void alone(job &j, linefile &lf, bool first_range) {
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

// --- many threads: ranges read at their offsets ------------------------------------

// A thread with a small stack: a worker needs little, and in a process with a
// low address-space limit the default 8 MiB stacks would leave no room for the
// work itself. Throws std::system_error when the thread cannot be started.
class worker {
public:
  template <class F> explicit worker(F f) : body(std::move(f)) {
#ifdef _WIN32
    thread = std::thread([this] { body(); });
#else
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
      throw std::system_error(std::error_code(EAGAIN, std::generic_category()));
    pthread_attr_setstacksize(&attr, size_t(1) << 18);
    const int e = pthread_create(&thread, &attr, &worker::start, this);
    pthread_attr_destroy(&attr);
    if (e != 0)
      throw std::system_error(std::error_code(e, std::generic_category()));
#endif
  }
  worker(const worker &) = delete;
  worker &operator=(const worker &) = delete;
  void join() {
#ifdef _WIN32
    thread.join();
#else
    pthread_join(thread, nullptr);
#endif
  }

private:
#ifdef _WIN32
  std::thread thread;
#else
  static void *start(void *self) {
    static_cast<worker *>(self)->body();
    return nullptr;
  }
  pthread_t thread{};
#endif
  std::function<void()> body;
};

class parallel {
public:
  parallel(job &work, size_t range_bytes, unsigned n)
      : j(work), range(range_bytes), jobs(n), size(work.in.size()),
        count((work.in.size() + range_bytes - 1) / range_bytes), window(4 * size_t(n)),
        slots(window), most_parts(4 * size_t(n) + 4) {}

  parallel(const parallel &) = delete;
  parallel &operator=(const parallel &) = delete;
  // The workers are stopped and joined on every way out, an exception's too.
  ~parallel() { stop(); }

  // False when no thread could be started; nothing was read then.
  bool run(unsigned &used) {
    used = 0;
    try {
      threads.reserve(jobs);
    } catch (const std::bad_alloc &) {
      return false;
    }
    for (unsigned i = 0; i < jobs; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu);
        ++workers_left;
      }
      try {
        threads.push_back(std::make_unique<worker>([this] { work(); }));
      } catch (const std::exception &) {
        // Fewer threads, the same result.
        std::lock_guard<std::mutex> lock(mu);
        --workers_left;
        break;
      }
    }
    used = static_cast<unsigned>(threads.size());
    if (threads.empty())
      return false;
    merge();
    return true;
  }

private:
  // Parts linked through their own `next`: queueing one allocates nothing, so
  // that memory running out never stops a thread between two parts.
  struct chain {
    part *head = nullptr;
    part *tail = nullptr;
    size_t n = 0;
    bool empty() const { return n == 0; }
    size_t size() const { return n; }
    void push(part *p) {
      p->next = nullptr;
      (tail != nullptr ? tail->next : head) = p;
      tail = p;
      ++n;
    }
    part *pop() {
      part *p = head;
      head = p->next;
      if (head == nullptr)
        tail = nullptr;
      --n;
      return p;
    }
  };
  struct slot {
    chain parts;
  };

  void merge() {
    for (uint64_t k = 0; k < count; ++k) {
      bool waiting = false;
      {
        std::lock_guard<std::mutex> lock(mu);
        merged_to = k;
        waiting = obtaining > 0;
      }
      wake.notify_one(); // one more range may be taken
      if (waiting)
        room.notify_all(); // and this range's worker may have parts before the others
      slot &s = slots[static_cast<size_t>(k % window)];
      for (;;) {
        part *p = nullptr;
        {
          std::unique_lock<std::mutex> lock(mu);
          done.wait(lock, [&] { return !s.parts.empty() || workers_left == 0; });
          if (s.parts.empty()) {
            // Every worker gave up for memory before this range.
            lock.unlock();
            rest_alone(k * range, k == 0);
            return;
          }
          p = s.parts.pop();
        }
        const bool last = p->last;
        const part::end_t end = p->end;
        const uint64_t resume = p->resume;
        const bool at_line = p->resume_at_line;
        const bool ended = merge_one(j, *p);
        if (ended && end != part::no_memory && j.error == nullptr && !stopped(j.opt))
          tell_end(j, *p);
        release(p);
        if (end == part::no_memory && j.error == nullptr && !stopped(j.opt)) {
          // Memory ran out while the other threads held theirs: the rest is done
          // here, alone, once they have let it go.
          rest_alone(resume, at_line);
          return;
        }
        if (ended || j.error != nullptr)
          return;
        if (last)
          break;
      }
    }
  }

  void rest_alone(uint64_t from, bool at_line) {
    stop();
    linefile lf;
    if (!lf.open(j.in, from, UINT64_MAX, at_line)) {
      j.sum.failed.cause = failure::no_memory;
      j.sum.failed.line = j.m.lines() + 1;
      return;
    }
    lf.count_into(j.opt.progress);
    alone(j, lf, from == 0);
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      cancel = true;
    }
    wake.notify_all();
    room.notify_all();
    lowest_room.notify_all();
    for (std::unique_ptr<worker> &t : threads)
      t->join();
    threads.clear();
    for (slot &s : slots)
      while (!s.parts.empty())
        delete s.parts.pop();
    while (!pool.empty())
      delete pool.pop();
  }

  // A part from the pool or a new one; nullptr when the work is cancelled.
  // Waits while the parts in flight are at their most. The range being merged
  // keeps the last pooled part to itself, so that its parts always flow, and
  // may go past the most to start, when every part waits in later ranges.
  part *obtain(uint64_t k, bool starting) {
    std::unique_lock<std::mutex> lock(mu);
    const auto ready = [&] {
      const bool lowest = k == merged_to;
      return cancel || pool.size() > (lowest ? 0u : 1u) || live < most_parts ||
             (lowest && starting);
    };
    // The merged range's worker waits apart, so that a part coming free wakes
    // it alone, not every worker for the one part that only it may take.
    const bool lowest = k == merged_to;
    ++(lowest ? lowest_waiting : obtaining);
    (lowest ? lowest_room : room).wait(lock, ready);
    --(lowest ? lowest_waiting : obtaining);
    if (cancel)
      return nullptr;
    if (pool.size() > (k == merged_to ? 0u : 1u)) {
      part *p = pool.pop();
      p->clear();
      return p;
    }
    ++live;
    lock.unlock();
    try {
      return new part(j.scan);
    } catch (const std::bad_alloc &) {
      std::lock_guard<std::mutex> again(mu);
      --live;
      throw;
    }
  }

  void release(part *p) {
    bool to_lowest = false;
    bool to_other = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (live > most_parts + jobs) {
        --live;
        delete p;
      } else {
        pool.push(p);
      }
      to_lowest = lowest_waiting > 0;
      // The last pooled part is only the merged range's.
      to_other = !to_lowest && obtaining > 0 && (pool.size() > 1 || live < most_parts);
    }
    if (to_lowest)
      lowest_room.notify_one();
    else if (to_other)
      room.notify_one();
  }

  void deposit(uint64_t k, part *p) {
    bool wanted;
    {
      std::lock_guard<std::mutex> lock(mu);
      slots[static_cast<size_t>(k % window)].parts.push(p);
      // The merge waits only for the range it merges: waking it for a later
      // one would cost this thread a call into the system for nothing.
      wanted = k == merged_to;
    }
    if (wanted)
      done.notify_one(); // only the merging thread waits here
  }

  struct give_context {
    parallel *self;
    uint64_t k;
    std::unique_ptr<part> &spare;
  };

  // A full part goes to the merge; a part to go on with comes back. When none
  // can be had, the worker's spare comes back already ended for memory.
  static part *give(part *p, void *context) {
    auto &c = *static_cast<give_context *>(context);
    c.self->deposit(c.k, p);
    try {
      return c.self->obtain(c.k, false);
    } catch (const std::bad_alloc &) {
      part *q = c.spare.release();
      q->clear();
      q->end = part::no_memory;
      return q;
    }
  }

  void work() {
    // A part kept back to tell the merge that memory ran out, whatever happens.
    std::unique_ptr<part> spare;
    linefile lf;
    try {
      spare = std::make_unique<part>(j.scan);
    } catch (const std::bad_alloc &) {
    }
    while (spare != nullptr) {
      uint64_t k;
      {
        std::unique_lock<std::mutex> lock(mu);
        wake.wait(lock, [&] { return cancel || next >= count || next < merged_to + window; });
        if (cancel || next >= count)
          break;
        k = next++;
      }
      const uint64_t from = k * range;
      part *p = nullptr;
      try {
        p = obtain(k, true);
      } catch (const std::bad_alloc &) {
      }
      if (p == nullptr && cancel_seen())
        break;
      if (p == nullptr || !lf.open(j.in, from, std::min<uint64_t>(from + range, size), k == 0)) {
        if (p == nullptr)
          p = spare.release();
        p->clear();
        p->end = part::no_memory;
        p->fail.cause = failure::no_memory;
        p->fail.line = 1;
        p->resume = from;
        p->resume_at_line = k == 0;
        p->last = true;
        deposit(k, p);
        break;
      }
      lf.count_into(j.opt.progress);
      give_context c{this, k, spare};
      part *last = scan(lf, p, j.scan, k == 0, give, &c);
      lf.close();
      if (last == nullptr)
        break; // cancelled
      deposit(k, last);
      if (last->end == part::no_memory)
        break;
    }
    if (spare != nullptr)
      release(spare.release());
    std::lock_guard<std::mutex> lock(mu);
    --workers_left;
    done.notify_one();
  }

  bool cancel_seen() {
    std::lock_guard<std::mutex> lock(mu);
    return cancel;
  }

  job &j;
  const size_t range;
  const unsigned jobs;
  const uint64_t size;
  const uint64_t count;
  // How far the threads may run ahead of the merge, in ranges: far enough that
  // one slow range (a thread the system set aside a while) does not stop the
  // others, each of which would then have to be woken one by one.
  const size_t window;
  std::vector<slot> slots;
  const size_t most_parts;
  chain pool;
  size_t live = 0; // parts allocated
  std::vector<std::unique_ptr<worker>> threads;
  std::mutex mu;
  std::condition_variable wake, room, done; // a range to take, a part to fill, a part to merge
  std::condition_variable lowest_room;      // a part for the merged range's worker
  unsigned obtaining = 0;                   // threads waiting for a part
  unsigned lowest_waiting = 0;              // of them the merged range's worker
  uint64_t next = 0, merged_to = 0;
  unsigned workers_left = 0;
  bool cancel = false;
};

unsigned processors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

} // namespace

} // namespace payfile_internal

namespace payfile {

namespace {

// The balances of `in` to `to`, as egyenlegek and egyenlegek_text hand them out.
summary run(input &in, const options &opt, const payfile_internal::sink &to) {
  using namespace payfile_internal;
  summary sum;
  if (!in.is_open()) {
    sum.failed.cause = failure::not_open;
    return sum;
  }
  const size_t range = opt.range == 0 ? default_range : opt.range;
  unsigned jobs = opt.jobs;
  if (!in.seekable())
    jobs = 1;
  else if (jobs == 0)
    jobs = static_cast<unsigned>(std::min<double>(
        processors(),
        std::max(1.0, std::round(std::sqrt(static_cast<double>(in.size()) / start_cost)))));
  const uint64_t ranges = in.seekable() ? (in.size() + range - 1) / range : 1;
  if (jobs > ranges)
    jobs = static_cast<unsigned>(std::max<uint64_t>(ranges, 1));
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
  job j{in, opt, scan, *m, sum};
  bool done = false;
  if (jobs > 1) {
    std::unique_ptr<parallel> par;
    try {
      par = std::make_unique<parallel>(j, range, jobs);
    } catch (const std::bad_alloc &) {
      // No room for the threads' bookkeeping: one thread does the work.
    }
    if (par != nullptr)
      done = par->run(sum.jobs);
  }
  if (!done) {
    sum.jobs = 1;
    linefile lf;
    if (in.seekable() ? lf.open(in, 0, UINT64_MAX, true) : lf.open(std::move(in))) {
      lf.count_into(opt.progress);
      alone(j, lf, true);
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
  return run(in, opt, {out, none, nullptr, found, none, nullptr});
}

summary egyenlegek_text(input &in, const options &opt,
                        const std::function<void(const char *, std::size_t)> &write,
                        const std::function<void(const finding &)> &found) {
  const std::function<void(const Egyenleg *, std::size_t)> no_records;
  const std::function<void(const char *, std::size_t)> none;
  return run(in, opt, {no_records, write, &payfile_internal::plain, found, none, nullptr});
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
  return run(in, opt,
             {no_records, write, &form->form(), no_callback, write_findings,
              format.finding_rest != nullptr ? &format : nullptr});
}

} // namespace payfile
