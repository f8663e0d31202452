#include "scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "kernel.h"
#include "part.h"
#include "payfile/linefile.h"

namespace payfile_internal {

namespace {

using payfile::failure;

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

class scheduler {
public:
  scheduler(job &work, size_t range_bytes, unsigned n)
      : j(work), range(range_bytes), jobs(n), size(work.in.size()),
        count((work.in.size() + range_bytes - 1) / range_bytes), window(4 * size_t(n)),
        slots(window), most_parts(8 * size_t(n) + 8) {}

  scheduler(const scheduler &) = delete;
  scheduler &operator=(const scheduler &) = delete;
  // The workers are stopped and joined on every way out, an exception's too.
  ~scheduler() { stop(); }

  // False when no thread could be started; nothing was read then.
  bool scan_all(unsigned &used) {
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
    linefile lf(level_for(j.opt.kernel));
    if (!lf.open(j.in, from, UINT64_MAX, at_line)) {
      j.sum.failed.cause = failure::no_memory;
      j.sum.failed.line = j.m.lines() + 1;
      return;
    }
    lf.count_into(j.opt.progress);
    scan_alone(j, lf, from == 0);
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
    scheduler *self;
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
    linefile lf(level_for(j.opt.kernel));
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
  // The parts in flight at the most: eight a thread. A range of lines that all
  // have findings fills five or more parts with their text, so that with four
  // a thread the threads on the ranges ahead took every part and the range
  // being merged was scanned alone, a part at a time; eight keep every thread
  // scanning, at about 360 KiB a part of such lines (54 MiB on 15 threads).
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

} // namespace

bool scan_in_threads(job &j, size_t range, unsigned threads, unsigned &used) {
  std::unique_ptr<scheduler> s;
  try {
    s = std::make_unique<scheduler>(j, range, threads);
  } catch (const std::bad_alloc &) {
    used = 0;
    return false; // no room for the threads' bookkeeping
  }
  return s->scan_all(used);
}

} // namespace payfile_internal
