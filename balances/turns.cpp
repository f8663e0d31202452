#include "turns.h"

#include <algorithm>
#include <new>

namespace {
// The most text a file holds back while it waits for its turn.
constexpr std::size_t held_most = std::size_t(4) << 20;
} // namespace

turns::turns(std::size_t file_count, unsigned workers)
    : files(file_count), ahead(std::size_t(workers) * 4), asked(workers), at_once(workers),
      live(workers), held(file_count) {
  back.reserve(file_count);
  left.reserve(workers);
}

void turns::started(unsigned n) {
  {
    std::lock_guard<std::mutex> lock(mu);
    live -= asked - n;
  }
  next.notify_all();
}

// Under mu: the worker ends; it is told by gone() in the same step, so that
// whoever sees fewer workers live can join them.
void turns::leave(unsigned w) {
  --live;
  left.push_back(w); // reserved: cannot throw
  next.notify_all();
}

unsigned turns::gone() {
  std::lock_guard<std::mutex> lock(mu);
  if (left.empty())
    return nobody;
  const unsigned w = left.back();
  left.pop_back();
  return w;
}

std::size_t turns::take(unsigned w) {
  std::unique_lock<std::mutex> lock(mu);
  next.wait(lock, [&] {
    return !back.empty() || surplus(w) ||
           (given < files && given < head.load(std::memory_order_acquire) + ahead) ||
           (given >= files && holding == 0);
  });
  // A worker more than may run at once ends, and its stack is given back.
  if (surplus(w)) {
    leave(w);
    return none;
  }
  if (!back.empty()) {
    const auto low = std::min_element(back.begin(), back.end());
    const std::size_t i = *low;
    back.erase(low);
    ++holding;
    return i;
  }
  if (given >= files)
    return none;
  ++holding;
  return given++;
}

bool turns::start(run &r) {
  std::unique_lock<std::mutex> lock(mu);
  const auto may_run = [&] { return running < at_once || mine(r.file); };
  // A file given back before this one runs first: this one is given back for it.
  const auto lower_back = [&] {
    return std::any_of(back.begin(), back.end(), [&](std::size_t b) { return b < r.file; });
  };
  next.wait(lock, [&] { return may_run() || surplus(r.worker) || lower_back(); });
  if (surplus(r.worker) || lower_back() || !may_run()) {
    // Given back with nothing of it written, at its turn too when the worker
    // is to leave: the file then runs on worker 0, which stays, and whose
    // stack is no more than the program's own.
    back.push_back(r.file);
    --holding;
    next.notify_all();
    return false;
  }
  ++running;
  ++starts;
  r.alone_since = running > 1 ? 0 : starts;
  return true;
}

bool turns::again(run &r, ordered_text &to) {
  std::unique_lock<std::mutex> lock(mu);
  const bool alone = r.alone_since == starts;
  // Alone on the one worker left it fails, once the workers that left are
  // joined: until then their stacks take room it may need.
  if (!to.rerun || to.gone_out() || (alone && live <= 1 && left.empty())) {
    to.rerun = false; // the end is written now, held or not
    return false;
  }
  if (alone && live <= 1)
    return true;
  if (r.worker != 0 && (alone || mine(r.file))) {
    // Alone, or at its turn: one at a time from now on, on worker 0. start()
    // gives the file back, and this worker leaves.
    at_once = 1;
    next.notify_all();
    return true;
  }
  if (alone) {
    at_once = 1;
    next.notify_all();
    next.wait(lock, [&] { return live <= 1 || r.alone_since != starts; });
    return true;
  }
  if (!mine(r.file)) {
    at_once = std::max(1u, std::min(at_once, running - 1));
    next.notify_all();
    return true;
  }
  // At its turn: the files that wait let go, and it runs alone.
  if (++r.at_turn > 2) {
    to.rerun = false;
    return false;
  }
  at_once = 1;
  evict = true;
  next.notify_all();
  // And the workers of no file but those that wait have left, to be joined
  // before it runs again: what they held is let go then.
  next.wait(lock, [&] { return evictable == 0 && running - waiting <= 1 && live - waiting <= 1; });
  evict = false;
  return true;
}

void turns::stop(const run &) {
  {
    std::lock_guard<std::mutex> lock(mu);
    --running;
  }
  next.notify_all();
}

void turns::done() {
  {
    std::lock_guard<std::mutex> lock(mu);
    --holding;
  }
  next.notify_all();
}

void ordered_text::out(const char *p, std::size_t n) {
  if (!direct && (!mine() || early(n)) && hold(held_out, p, n))
    return;
  go_direct();
  o.write(p, n);
}

void ordered_text::err(const char *p, std::size_t n) {
  if (!direct && (!mine() || early(n)) && hold(held_err, p, n))
    return;
  go_direct();
  e.write(p, n);
}

void ordered_text::flush() {
  if (!direct && mine())
    go_direct();
  if (!direct)
    return;
  o.finish();
  e.flush();
}

void ordered_text::take_turn() {
  if (direct)
    return;
  std::unique_lock<std::mutex> lock(t.mu);
  const bool can_go = rerun;
  ++t.waiting;
  t.evictable += can_go ? 1 : 0;
  t.next.notify_all();
  t.next.wait(lock, [&] { return mine() || (can_go && t.evict); });
  --t.waiting;
  t.evictable -= can_go ? 1 : 0;
  if (!mine()) {
    // What it holds is wanted by the file whose turn it is: it runs again.
    lock.unlock();
    t.next.notify_all();
    throw std::bad_alloc();
  }
  lock.unlock();
  go_direct();
}

void ordered_text::drop() {
  std::string().swap(held_out);
  std::string().swap(held_err);
}

void ordered_text::finish() {
  std::unique_lock<std::mutex> lock(t.mu);
  if (!direct && !mine()) {
    turns::done_file &f = t.held[index];
    f.done = true;
    f.out.swap(held_out);
    f.err.swap(held_err);
    return;
  }
  lock.unlock();
  go_direct();
  e.flush();
  lock.lock();
  std::size_t h = index + 1;
  for (; h < t.held.size() && t.held[h].done; ++h) {
    turns::done_file &f = t.held[h];
    o.write(f.out.data(), f.out.size());
    if (!f.err.empty())
      e.write(f.err);
    e.flush();
    std::string().swap(f.out);
    std::string().swap(f.err);
  }
  t.head.store(h, std::memory_order_release);
  lock.unlock();
  t.next.notify_all();
}

// True when the text is held; false when this file has taken its turn.
bool ordered_text::hold(std::string &to, const char *p, std::size_t n) {
  try {
    to.append(p, n);
  } catch (const std::bad_alloc &) {
    if (rerun)
      throw;
    take_turn();
    return false;
  }
  if (held_out.size() + held_err.size() > held_most)
    take_turn();
  return true;
}

void ordered_text::go_direct() {
  if (direct)
    return;
  direct = true;
  o.write(held_out.data(), held_out.size());
  if (!held_err.empty())
    e.write(held_err);
  std::string().swap(held_out);
  std::string().swap(held_err);
}
