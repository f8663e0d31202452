// A compressed regular file taken member by member on threads (see
// payfile/members.h). The file is cut into stretches of whole members where
// the codec's row finds them; a thread takes a stretch, decodes it with one
// decoder that stops at the first member end at or past the stretch's end,
// and scans the lines that start in its text into parts (part.h); the calling
// thread merges the parts in file order (merge.h), a stretch only once the one
// before ended exactly where it starts.
#include "payfile/members.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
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

#include "balance_text.h"
#include "codec/codec.h"
#include "job.h"
#include "merge.h"
#include "part.h"
#include "payfile/linefile.h"
#include "threads.h"

namespace payfile {

struct decoded::members {
  static const std::shared_ptr<input> &file(const decoded &d) { return d.file; }
  static const payfile_codec::codec *codec(const decoded &d) { return d.codec_; }
  static std::atomic<std::uint64_t> *raw_bytes(const decoded &d) { return d.raw_bytes; }
  static const char *program(const decoded &d) { return d.program; }
  static void tell(decoded &d, std::string why) {
    d.by_members = true;
    d.told = std::move(why);
  }
};

} // namespace payfile

namespace payfile_internal {

namespace {

using payfile::failure;
using payfile_codec::decoder;

// The file and how to decode it.
struct member_file {
  std::shared_ptr<payfile::input> file;
  const payfile_codec::codec *codec;
  const char *program;
  std::atomic<std::uint64_t> *count; // raw bytes read, for a progress (may be null)
  std::uint64_t size;
};

// A decoder of the file's members from the raw offset `at`, taken as where a
// member ended or starts, stopping after the member that ends at or past
// `stop`; the raw bytes before `counted_to` are counted as read. Throws
// std::bad_alloc only.
std::unique_ptr<decoder> decoder_at(const member_file &f, std::uint64_t at, std::uint64_t stop,
                                    std::uint64_t counted_to) {
  std::unique_ptr<decoder> d = f.codec->make();
  d->program = f.program;
  d->after = true;
  d->stop = stop == UINT64_MAX ? stop : stop - at;
  payfile::input in;
  in.open([file = f.file, at, counted_to, count = f.count](char *p, std::size_t n, int &e) mutable {
    const std::ptrdiff_t got = file->read_at(p, n, at, e);
    if (got > 0) {
      if (count != nullptr && at < counted_to)
        count->fetch_add(std::min<std::uint64_t>(static_cast<std::uint64_t>(got), counted_to - at),
                         std::memory_order_relaxed);
      at += static_cast<std::uint64_t>(got);
    }
    return got;
  });
  d->raw.open(std::string(), std::move(in), nullptr);
  return d;
}

bool blank(const char *p, std::size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == '\r' || c == '\n'; });
}

// The text whose lines a stretch of members [from, to) holds: from after the
// first LF of its text (all of it for the file's first stretch) through the
// first LF of the text that follows its members, so that the stretches, each
// read so, give every line once and whole. read() is an input's source.
class stretch_text {
public:
  stretch_text(const member_file &file, std::uint64_t from_, std::uint64_t to_, bool first)
      : f(file), from(from_), to(to_), skipping(!first) {}

  std::ptrdiff_t read(char *p, std::size_t n, int &error) {
    try {
      return take(p, n, error);
    } catch (const std::bad_alloc &) {
      message = "out of memory to decompress";
      phase = over;
      error = ENOMEM;
      return -1;
    }
  }

  // Once the data ended in these lines: the rest of its own members decoded
  // and checked; `seen` set when a byte other than CR and LF is in their text
  // not read. False when they fail (why()).
  bool drain(bool &seen) {
    if (phase != own || !dec)
      return true;
    try {
      std::vector<char> b(std::size_t(1) << 16);
      for (;;) {
        int error = 0;
        const std::ptrdiff_t got = dec->read(b.data(), b.size(), error);
        if (got < 0) {
          failed(*dec);
          return false;
        }
        if (got == 0)
          break;
        seen = seen || !blank(b.data(), static_cast<std::size_t>(got));
      }
    } catch (const std::bad_alloc &) {
      message = "out of memory to decompress";
      return false;
    }
    ended = from + dec->raw.offset();
    dec.reset();
    phase = over;
    return true;
  }

  // Where its own members ended, once they have (else 0).
  std::uint64_t end() const { return ended; }
  const std::string &why() const { return message; }

private:
  std::ptrdiff_t take(char *p, std::size_t n, int &error) {
    // While looking for an LF, a little at a time: a decoder makes no more
    // text than it is asked for.
    constexpr std::size_t little = 4096;
    for (;;) {
      if (phase == own) {
        if (!dec)
          dec = decoder_at(f, from, to, to);
        std::ptrdiff_t got = dec->read(p, skipping ? std::min(n, little) : n, error);
        if (got < 0)
          return failed(*dec);
        if (got == 0) {
          ended = from + dec->raw.offset();
          dec.reset();
          phase = skipping || ended >= f.size ? over : follow;
          continue;
        }
        if (skipping) {
          const char *lf =
              static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(got)));
          if (lf == nullptr)
            continue;
          skipping = false;
          const std::ptrdiff_t k = lf + 1 - p;
          std::memmove(p, lf + 1, static_cast<std::size_t>(got - k));
          got -= k;
          if (got == 0)
            continue;
        }
        return got;
      }
      if (phase == follow) {
        if (!dec)
          dec = decoder_at(f, ended, UINT64_MAX, 0);
        std::ptrdiff_t got = dec->read(p, std::min(n, little), error);
        if (got < 0)
          return failed(*dec);
        if (got > 0) {
          if (const char *lf =
                  static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(got)))) {
            got = lf + 1 - p;
            phase = over;
            dec.reset();
          }
          return got;
        }
        phase = over;
        dec.reset();
      }
      return 0;
    }
  }

  std::ptrdiff_t failed(const decoder &d) {
    message = d.message();
    phase = over;
    return -1;
  }

  const member_file &f;
  const std::uint64_t from, to;
  bool skipping; // before the first LF, whose line the stretch before takes
  enum { own, follow, over } phase = own;
  std::unique_ptr<decoder> dec;
  std::uint64_t ended = 0;
  std::string message;
};

// What a stretch gave besides its parts.
struct stretch_end {
  std::uint64_t end = 0; // where its members ended; 0 when they did not
  std::string why;       // why its text failed, or its members after the data's end
  bool seen = false;     // the data ended in it, and text other than CR and LF followed
};

// Scans a stretch's lines into `p` and the parts after it, each full one
// handed to `give`: the last part, as scan() returns it, and its end.
part *scan_stretch(stretch_text &text, linefile &lf, part *p, const scan_options &o, bool first,
                   give_fn give, void *context, stretch_end &out) {
  payfile::input in;
  in.open([&text](char *b, std::size_t n, int &e) { return text.read(b, n, e); });
  if (!lf.open(std::move(in))) {
    p->end = part::no_memory;
    p->fail.cause = failure::no_memory;
    p->fail.line = 1;
    p->last = true;
    return p;
  }
  part *last = scan(lf, p, o, first, give, context);
  if (last != nullptr && (last->end == part::empty_line || last->end == part::byte_26)) {
    bool seen = false;
    // Reading on past the end of the data may have met a failure too.
    if (!text.drain(seen) || !text.why().empty())
      out.why = text.why();
    out.seen = seen;
  } else if (last != nullptr && last->end == part::failed) {
    out.why = text.why();
  }
  lf.close();
  out.end = text.end();
  return last;
}

// The walk over the file's members, a member a step, that cuts it into
// stretches of whole members of `least` bytes or more (the last one less).
class member_walk {
public:
  member_walk(const member_file &file, std::uint64_t least_) : f(file), least(least_) {}

  // Walks one member: false once the walk is over. A stretch that the step
  // closes is [from, to) with `closed` set. Throws std::bad_alloc.
  bool step(std::uint64_t &from_, std::uint64_t &to, bool &closed) {
    closed = false;
    if (over)
      return false;
    std::uint64_t w = 0;
    const std::uint64_t end = f.codec->member_end(*f.file, at, w);
    window = std::max(window, w);
    if (end <= at || end >= f.size) {
      over = true;
      closed = true;
      from_ = from;
      to = f.size;
      return false;
    }
    at = end;
    if (end - from >= least) {
      closed = true;
      from_ = from;
      to = end;
      from = end;
    }
    return true;
  }

  std::uint64_t window = 0; // the most a member's decoder holds, of those walked

private:
  const member_file &f;
  const std::uint64_t least;
  std::uint64_t at = 0, from = 0;
  bool over = false;
};

class member_threads {
public:
  member_threads(const member_file &file, member_walk &members, job &work)
      : f(file), walk(members), j(work) {}
  member_threads(const member_threads &) = delete;
  member_threads &operator=(const member_threads &) = delete;
  ~member_threads() { stop(); }

  // Walks the members until two stretches are known: false when the file has
  // fewer, which is then one stream. Throws std::bad_alloc.
  bool begin() {
    std::uint64_t from = 0, to = 0;
    bool closed = false, more = true;
    while (more && st.size() < 2) {
      more = walk.step(from, to, closed);
      if (closed)
        add(from, to);
    }
    planned = st.size();
    plan_over = !more;
    return st.size() >= 2;
  }

  // Scans every stretch on `n` threads, merging in file order, while the walk
  // goes on on a thread of its own: the message for finish().
  std::string run(unsigned n) {
    jobs = n;
    window = 4 * std::size_t(n);
    most_parts = 16 * std::size_t(n) + 16;
    if (!plan_over) {
      try {
        planner = std::thread([this] { plan(); });
      } catch (const std::exception &) {
        plan(); // the rest of the walk first, here
      }
    }
    for (unsigned i = 0; i < jobs; ++i) {
      try {
        {
          std::lock_guard<std::mutex> lock(mu);
          ++workers_left;
        }
        threads.emplace_back([this] { work(); });
      } catch (const std::exception &) {
        std::lock_guard<std::mutex> lock(mu);
        --workers_left;
        break;
      }
    }
    j.sum.jobs = std::max(1u, static_cast<unsigned>(threads.size()));
    std::uint64_t at = 0;
    std::size_t k = 0;
    for (;;) {
      bool found;
      {
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
          done.wait(lock, [&] { return k < planned || plan_over; });
          while (k < planned && st[k].from < at)
            drop(k++);
          if (k < planned || plan_over)
            break;
        }
        found = k < planned && st[k].from == at;
        if (found)
          merged = k;
      }
      if (threads.empty() || !found) {
        // No stretch starts where the members so far ended: the rest is
        // decoded here, as one stream.
        stop();
        return alone(at);
      }
      wake.notify_all();
      room.notify_all();
      std::string why;
      const outcome o = merge_stretch(k, why);
      if (o == ended)
        return why;
      if (o == orphan) {
        stop();
        return alone(at);
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        at = st[k].result.end;
      }
      ++k;
      if (at >= f.size)
        return std::string();
    }
  }

private:
  struct chain {
    part *head = nullptr;
    part *tail = nullptr;
    bool empty() const { return head == nullptr; }
    void push(part *p) {
      p->next = nullptr;
      (tail != nullptr ? tail->next : head) = p;
      tail = p;
    }
    part *pop() {
      part *p = head;
      head = p->next;
      if (head == nullptr)
        tail = nullptr;
      return p;
    }
  };
  // Every field is read and written under the lock.
  struct stretch;
  void add(std::uint64_t from, std::uint64_t to) {
    st.emplace_back();
    st.back().from = from;
    st.back().to = to;
  }
  struct stretch {
    std::uint64_t from = 0, to = 0;
    chain parts;
    bool dropped = false;
    stretch_end result; // set with its last part
  };

  enum outcome {
    go_on,  // the stretch merged whole
    ended,  // the work ends in it: `why` holds the message for finish()
    orphan, // no thread is left to take it (each ran out of memory)
  };

  outcome merge_stretch(std::size_t k, std::string &why) {
    for (;;) {
      part *p;
      stretch_end result;
      {
        std::unique_lock<std::mutex> lock(mu);
        done.wait(lock, [&] { return !st[k].parts.empty() || workers_left == 0; });
        if (st[k].parts.empty())
          return orphan; // a thread deposits a stretch's last part before it ends
        p = st[k].parts.pop();
        if (p->last)
          result = st[k].result;
      }
      const bool last = p->last;
      const part::end_t end = p->end;
      const bool rest_seen = p->rest_seen;
      const bool over = merge_one(j, *p);
      release(p);
      if (over) {
        stop();
        why = finish(end, rest_seen, result);
        return outcome::ended;
      }
      if (last)
        return go_on;
    }
  }

  // The end of the work in a stretch's last part: the message for finish().
  std::string finish(part::end_t end, bool rest_seen, const stretch_end &r) {
    if (j.error != nullptr || stopped(j.opt))
      return std::string();
    if (end == part::no_memory) {
      j.sum.failed.cause = failure::no_memory;
      j.sum.failed.line = j.m.lines() + 1;
      return std::string();
    }
    if (end != part::empty_line && end != part::byte_26)
      return r.why;
    // The data ended: the rest is still decoded and checked, its text let go.
    bool seen = rest_seen || r.seen;
    std::string why = r.why;
    if (why.empty() && r.end != 0 && r.end < f.size)
      why = check_rest(r.end, seen);
    if (j.scan.diagnose) {
      try {
        j.m.tell_end(UINT64_MAX, UINT64_MAX, !seen);
      } catch (const std::bad_alloc &) {
        j.sum.failed.cause = failure::no_memory;
        j.sum.failed.line = j.m.lines() + 1;
      } catch (...) {
        j.error = std::current_exception();
      }
    }
    return why;
  }

  // Decodes the members from `at` to the end: the failure's message, or
  // empty; `seen` set when their text holds a byte other than CR and LF.
  std::string check_rest(std::uint64_t at, bool &seen) {
    try {
      std::unique_ptr<decoder> d = decoder_at(f, at, UINT64_MAX, f.size);
      std::vector<char> b(std::size_t(1) << 18);
      for (;;) {
        int error = 0;
        const std::ptrdiff_t got = d->read(b.data(), b.size(), error);
        if (got < 0)
          return d->message();
        if (got == 0)
          return std::string();
        seen = seen || !blank(b.data(), static_cast<std::size_t>(got));
      }
    } catch (const std::bad_alloc &) {
      return "out of memory to decompress";
    }
  }

  // The members from `at` on, scanned and merged on this thread.
  std::string alone(std::uint64_t at) {
    stretch_text text(f, at, f.size, at == 0);
    linefile lf;
    std::unique_ptr<part> p;
    try {
      p = std::make_unique<part>(j.scan);
    } catch (const std::bad_alloc &) {
      j.sum.failed.cause = failure::no_memory;
      j.sum.failed.line = j.m.lines() + 1;
      return std::string();
    }
    stretch_end r;
    part *last = scan_stretch(text, lf, p.get(), j.scan, at == 0, merge_at_once, &j, r);
    if (last == nullptr)
      return std::string();
    if (!merge_one(j, *last))
      return std::string();
    return finish(last->end, last->rest_seen, r);
  }

  static part *merge_at_once(part *p, void *context) {
    job &w = *static_cast<job *>(context);
    if (merge_one(w, *p))
      return nullptr;
    p->clear();
    return p;
  }

  // Under the lock.
  void drop(std::size_t k) {
    st[k].dropped = true;
    while (!st[k].parts.empty())
      free_part(st[k].parts.pop());
    room.notify_all();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      cancel = true;
    }
    wake.notify_all();
    room.notify_all();
    for (std::thread &t : threads)
      t.join();
    threads.clear();
    if (planner.joinable())
      planner.join();
    for (stretch &s : st)
      while (!s.parts.empty())
        delete s.parts.pop();
    for (part *p : pool)
      delete p;
    pool.clear();
  }

  // A part for stretch k, or nullptr when the work is cancelled or the
  // stretch dropped. Waits while the parts in flight are at their most,
  // but for the stretch being merged, whose parts always flow.
  part *obtain(std::size_t k) {
    std::unique_lock<std::mutex> lock(mu);
    room.wait(lock, [&] {
      return cancel || st[k].dropped || !pool.empty() || live < most_parts || k == merged;
    });
    if (cancel || st[k].dropped)
      return nullptr;
    if (!pool.empty()) {
      part *p = pool.back();
      pool.pop_back();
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

  // Under the lock.
  void free_part(part *p) {
    if (live > most_parts) {
      --live;
      delete p;
      return;
    }
    try {
      pool.push_back(p);
    } catch (const std::bad_alloc &) {
      --live;
      delete p;
    }
  }

  void release(part *p) {
    {
      std::lock_guard<std::mutex> lock(mu);
      free_part(p);
    }
    room.notify_one();
  }

  // Hands a part to the merge; false when the stretch was dropped (the part
  // is let go then).
  bool deposit(std::size_t k, part *p, const stretch_end *end) {
    bool wanted;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (st[k].dropped || cancel) {
        free_part(p);
        return false;
      }
      if (end != nullptr)
        st[k].result = *end;
      st[k].parts.push(p);
      wanted = k == merged;
    }
    if (wanted)
      done.notify_one();
    return true;
  }

  struct give_context {
    member_threads *self;
    std::size_t k;
    std::unique_ptr<part> &spare;
  };

  static part *give(part *p, void *context) {
    auto &c = *static_cast<give_context *>(context);
    if (!c.self->deposit(c.k, p, nullptr))
      return nullptr;
    try {
      return c.self->obtain(c.k);
    } catch (const std::bad_alloc &) {
      part *q = c.spare.release();
      q->clear();
      q->end = part::no_memory;
      return q;
    }
  }

  void work() {
    std::unique_ptr<part> spare;
    linefile lf;
    try {
      spare = std::make_unique<part>(j.scan);
    } catch (const std::bad_alloc &) {
    }
    while (spare != nullptr) {
      std::size_t k;
      std::uint64_t from, to;
      {
        std::unique_lock<std::mutex> lock(mu);
        wake.wait(lock, [&] {
          return cancel || (next < planned && next < merged + window) ||
                 (plan_over && next >= planned);
        });
        if (cancel || next >= planned)
          break;
        k = next++;
        if (st[k].dropped)
          continue;
        from = st[k].from;
        to = st[k].to;
      }
      stretch_end r;
      part *p = nullptr;
      part *last = nullptr;
      try {
        p = obtain(k);
        if (p == nullptr)
          continue;
        stretch_text text(f, from, to, k == 0);
        give_context c{this, k, spare};
        last = scan_stretch(text, lf, p, j.scan, k == 0, give, &c, r);
      } catch (const std::bad_alloc &) {
        last = spare.release();
        last->clear();
        last->end = part::no_memory;
        last->last = true;
      }
      if (last == nullptr)
        continue; // dropped, or the work cancelled
      deposit(k, last, &r);
      if (last->end == part::no_memory)
        break;
    }
    if (spare != nullptr)
      release(spare.release());
    {
      std::lock_guard<std::mutex> lock(mu);
      --workers_left;
    }
    done.notify_one();
  }

  // The rest of the walk, each stretch handed on as it closes.
  void plan() {
    try {
      for (bool more = true; more;) {
        std::uint64_t from = 0, to = 0;
        bool closed = false;
        more = walk.step(from, to, closed);
        std::lock_guard<std::mutex> lock(mu);
        if (cancel)
          break;
        if (closed) {
          add(from, to);
          planned = st.size();
          wake.notify_all();
          done.notify_one();
        }
      }
    } catch (const std::bad_alloc &) {
      // The stretches so far; the merge takes the rest as one stream.
    }
    std::lock_guard<std::mutex> lock(mu);
    plan_over = true;
    wake.notify_all();
    done.notify_one();
  }

  const member_file &f;
  member_walk &walk;
  job &j;
  unsigned jobs = 1;
  // How far the threads may run ahead of the merge, in stretches.
  std::size_t window = 4;
  // The parts in flight at the most, sixteen a thread: a stretch's parts
  // wait whole for the merge, so that a thread ahead goes on decoding.
  std::size_t most_parts = 32;
  std::deque<stretch> st; // stretches[0, planned), growing as the walk goes on
  std::size_t planned = 0;
  bool plan_over = false;
  std::thread planner;
  std::vector<part *> pool;
  std::size_t live = 0;
  std::vector<std::thread> threads;
  std::mutex mu;
  std::condition_variable wake, room, done; // a stretch to take, a part to fill, a part to merge
  std::size_t next = 0, merged = 0;
  unsigned workers_left = 0;
  bool cancel = false;
};

} // namespace

// Scans `in` member by member on threads under `opt` into `to`, when the file
// allows it: false, with nothing read, when it does not.
bool scan_members(payfile::decoded &in, const payfile::options &opt, const sink &to,
                  payfile::summary &sum) {
  using acc = payfile::decoded::members;
  const std::shared_ptr<payfile::input> &file = acc::file(in);
  const payfile_codec::codec *c = acc::codec(in);
  if (!file || c == nullptr || c->member_end == nullptr || !file->seekable())
    return false;
  member_file f{file, c, acc::program(in), acc::raw_bytes(in), file->size()};
  unsigned jobs = member_jobs(f.size, opt);
  if (jobs <= 1)
    return false;
  std::unique_ptr<merger> m;
  std::unique_ptr<member_walk> walk;
  std::unique_ptr<member_threads> t;
  payfile::input none;
  scan_options scan;
  scan.form = to.form;
  scan.diagnose = opt.findings;
  scan.keep = to.format != nullptr || static_cast<bool>(to.found);
  scan.finding_rest = to.format != nullptr ? to.format->finding_rest : nullptr;
  scan.wide = to.wide || to.wide_records != nullptr;
  try {
    m = std::make_unique<merger>(to, sum, true, opt.findings);
  } catch (const std::bad_alloc &) {
    return false;
  }
  job j{none, opt, scan, *m, sum};
  try {
    // Eight stretches a thread, of 256 KiB at the least: a stretch costs its
    // decoder's start and the decoding of its last line's end twice.
    const std::uint64_t least =
        opt.range != 0
            ? opt.range
            : std::max<std::uint64_t>(std::uint64_t(1) << 18, f.size / (8 * std::uint64_t(jobs)));
    walk = std::make_unique<member_walk>(f, least);
    t = std::make_unique<member_threads>(f, *walk, j);
    if (!t->begin())
      return false;
  } catch (const std::bad_alloc &) {
    return false;
  }
  // The first members' windows held at once: at most 1 GiB, or one thread.
  if (walk->window > 0)
    jobs = static_cast<unsigned>(std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(jobs, (std::uint64_t(1) << 30) / walk->window)));
  std::string why = t->run(jobs);
  t.reset();
  in.text().close();
  if (j.error != nullptr)
    std::rethrow_exception(j.error);
  m->finish();
  if (why.empty() && sum.failed)
    why = payfile::describe(sum.failed);
  acc::tell(in, std::move(why));
  return true;
}

} // namespace payfile_internal

namespace payfile {

summary egyenlegek(decoded &in, const options &opt,
                   const std::function<void(const payfile::balance *, std::size_t)> &out,
                   const std::function<void(const finding &)> &found) {
  const std::function<void(const char *, std::size_t)> none;
  const payfile_internal::sink to{out, none, nullptr, found, none, nullptr};
  summary sum;
  if (payfile_internal::scan_members(in, opt, to, sum))
    return sum;
  return egyenlegek(in.text(), opt, out, found);
}

summary egyenlegek_wide(decoded &in, const options &opt,
                        const std::function<void(const wide_balance *, std::size_t)> &out,
                        const std::function<void(const finding &)> &found) {
  const std::function<void(const payfile::balance *, std::size_t)> no_records;
  const std::function<void(const char *, std::size_t)> none;
  const payfile_internal::sink to{no_records, none, nullptr, found, none, nullptr, &out};
  summary sum;
  if (payfile_internal::scan_members(in, opt, to, sum))
    return sum;
  return egyenlegek_wide(in.text(), opt, out, found);
}

summary egyenlegek_text(decoded &in, const options &opt, const text_format &format,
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
    return egyenlegek_text(in.text(), opt, format, write, write_findings);
  }
  const payfile_internal::sink to{
      no_records,  write,          &form->form(),
      no_callback, write_findings, format.finding_rest != nullptr ? &format : nullptr,
      nullptr,     opt.wide};
  summary sum;
  if (payfile_internal::scan_members(in, opt, to, sum))
    return sum;
  return egyenlegek_text(in.text(), opt, format, write, write_findings);
}

} // namespace payfile
