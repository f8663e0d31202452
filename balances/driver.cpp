#include "driver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <egyenlegek.h>
#include <payfile/decode.h>

#include "escape.h"
#include "output.h"
#include "printer.h"
#include "progress.h"
#include "streams.h"

const char stdin_name[] = "<stdin>";

namespace {

// The most text a file holds back while it waits for its turn.
constexpr std::size_t held_most = std::size_t(4) << 20;

// The status of a file left to be run again.
constexpr int not_run = -1;

// Whether `name` is a regular file, which can be read again from its start
// whatever was read of it before.
bool regular_file(const std::string &name) {
#ifdef _WIN32
  (void)name;
  return false;
#else
  struct stat st {};
  return name != "-" && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

int worst(int a, int b) {
  if (a == 1 || b == 1)
    return 1;
  return std::max(a, b);
}

// One file after its begin: opened, its format told, scanned, its words
// printed by `p`. `jobs` gives the threads for the input as opened; `count` its
// bytes read, for the progress. `again`: the name of a stream already read for
// an earlier name, which gives nothing (as cat gives it). `later`: see run_file.
int scan_file(const settings &s, const std::string &arg, bool again,
              std::atomic<std::uint64_t> &count,
              const std::function<unsigned(payfile::decoded &)> &jobs,
              const std::function<bool()> &later, printer *p, file_text &to) {
  const bool from_stdin = arg == "-";
  if (again) {
    const payfile::summary none;
    p->end(&none, std::string());
    return 0;
  }
  payfile::input raw;
  if (const int e = from_stdin ? raw.open_stdin() : raw.open(arg); e != 0) {
#ifdef _WIN32
    // A wildcard that matched nothing stays as typed; the system calls the
    // name invalid.
    if (e == EINVAL && arg.find_first_of("*?") != std::string::npos) {
      p->end(nullptr, "no file matches the pattern");
      return 1;
    }
#endif
    p->end(nullptr, std::strerror(e));
    return 1;
  }
  payfile::decoded in;
  payfile::decode_options how;
  how.raw_bytes = &count;
  how.program = "balances";
  if (const int e = payfile::decode(raw, in, how); e != 0) {
    p->end(nullptr, std::string("read error: ") + std::strerror(e));
    return 1;
  }
  if (!in.refused().empty()) {
    p->end(nullptr, in.refused());
    return 1;
  }
  payfile::options opt;
  opt.jobs = jobs(in);
  opt.findings = true;
  // A failed write ends the run: nothing more can be told.
  opt.stop = &write_failed();
  // A decompressed input counts the bytes read of the file, not of its text.
  std::atomic<std::uint64_t> text_bytes{0};
  opt.progress = in.compressed() ? &text_bytes : &count;
  // A pipe or terminal that makes the scan wait: what was found goes out first.
  opt.waiting = [&to] { to.flush(); };
  // Findings that nobody reads are only counted: the printer's format makes no
  // text of them then.
  const payfile::summary sum = payfile::egyenlegek_text(
      in.text(), opt, p->format(), [&p](const char *t, std::size_t n) { p->balances(t, n); },
      [&p](const char *t, std::size_t n) { p->findings(t, n); });
  if (write_failed())
    return 1;
  // A decompressor's failure for memory is a read error.
  const bool no_memory = sum.failed.cause == payfile::failure::no_memory ||
                         (in.compressed() && sum.failed.cause == payfile::failure::read_error &&
                          sum.failed.error == ENOMEM);
  if (no_memory && later && later())
    return not_run;
  // Checked to its end, past an empty line too.
  const std::string why = in.finish(sum.failed);
  p->end(&sum, why);
  if (!why.empty())
    return 1;
  return s.check && (sum.kinds & s.fail_kinds) != 0 ? 3 : 0;
}

// One file, from its begin to its end, which it has whatever happens but an
// exception from `to`; short of memory before its begin, it throws
// std::bad_alloc, with nothing of it written. Short of memory after it, `later`
// (when given) is asked whether the file is to be run again from its start
// instead: it is then left without its end, and the status is not_run.
int run_file(const settings &s, const output_format &format, const std::string &arg, bool again,
             bool mark, std::atomic<std::uint64_t> &count,
             const std::function<unsigned(payfile::decoded &)> &jobs,
             const std::function<bool()> &later, file_text &to) {
  const std::string name = arg == "-" ? std::string(stdin_name) : shown_name(arg);
  const std::unique_ptr<printer> p = format.make(s, mark, name, to);
  p->begin();
  try {
    return scan_file(s, arg, again, count, jobs, later, p.get(), to);
  } catch (const std::bad_alloc &) {
    if (later && later())
      return not_run;
    p->end(nullptr, out_of_memory);
    return 1;
  }
}

// Short of memory before a file's begin: its message, its name if memory is
// left for it.
void tell_no_memory(file_text &to, const std::string &arg) {
  static const std::string nameless = "balances: out of memory\n";
  try {
    to.err("balances: " + (arg == "-" ? std::string(stdin_name) : shown_name(arg)) + ": " +
           out_of_memory + "\n");
  } catch (const std::bad_alloc &) {
    to.err(nameless);
  }
}

// A file's text straight to the outputs.
class direct_text : public file_text {
public:
  using file_text::err;
  direct_text(standard_output &out_to, standard_error &err_to) : o(out_to), e(err_to) {}
  void out(const char *p, std::size_t n) override { o.write(p, n); }
  void err(const char *p, std::size_t n) override { e.write(p, n); }
  void flush() override {
    o.finish();
    e.flush();
  }

private:
  standard_output &o;
  standard_error &e;
};

// Whose turn it is to write: files write in the order given. A file that ends
// before its turn leaves its text here, and the file before it writes it.
struct turns {
  struct done_file {
    bool done = false;
    std::string out, err;
  };
  explicit turns(std::size_t files) : left(files) {}
  // Files that run at once, at most how many may, and how many of them wait
  // for their turn (under mu). The most falls by one each time a file runs
  // short of memory beside others, as one file falls back to fewer threads;
  // the file whose turn it is always runs.
  unsigned running = 0, at_once = 0, waiting = 0;
  // Set while the file whose turn it is runs again for memory: the files that
  // wait for their turn and can run again (`evictable` of the waiting) let go
  // of their memory and run again later.
  bool evict = false;
  unsigned evictable = 0;
  std::uint64_t starts = 0;      // runs of files begun
  unsigned live = 0;             // workers
  std::size_t given = 0;         // files taken in order
  std::size_t holding = 0;       // files taken and not yet done or given back
  std::vector<std::size_t> back; // files given back, to be run again
  // Whether a worker is more than may run at once; one always stays.
  bool surplus() const { return live > at_once && live > 1; }
  std::mutex mu;
  std::condition_variable next;
  std::atomic<std::size_t> head{0};
  std::vector<done_file> left;
};

// A file's text held until its turn, then written as it comes.
class ordered_text : public file_text {
public:
  using file_text::err;
  ordered_text(turns &order, std::size_t at, standard_output &out_to, standard_error &err_to)
      : t(order), index(at), o(out_to), e(err_to) {}

  // At its turn too a file holds its first text, so that one short of memory
  // at its start has written nothing and can run again. Text that cannot be
  // held for memory ends the run when it can be run again (rerun), else it
  // waits for its turn.
  void out(const char *p, std::size_t n) override {
    if (!direct && (!mine() || early(n)) && hold(held_out, p, n))
      return;
    go_direct();
    o.write(p, n);
  }

  void err(const char *p, std::size_t n) override {
    if (!direct && (!mine() || early(n)) && hold(held_err, p, n))
      return;
    go_direct();
    e.write(p, n);
  }

  void flush() override {
    if (!direct && mine())
      go_direct();
    if (!direct)
      return;
    o.finish();
    e.flush();
  }

  void take_turn() override {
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
      // Its memory is wanted by the file whose turn it is: it runs again.
      lock.unlock();
      t.next.notify_all();
      throw std::bad_alloc();
    }
    lock.unlock();
    go_direct();
  }

  // Set when the file can be run again from its start.
  bool rerun = false;

  // Whether any of the text has been written.
  bool gone_out() const { return direct; }
  // Forgets the text held, which has not gone out.
  void drop() {
    std::string().swap(held_out);
    std::string().swap(held_err);
  }

  // Leaves the text for its turn, or, at its turn, writes it and the text of
  // the files after it that have ended, and passes the turn on.
  void finish() {
    std::unique_lock<std::mutex> lock(t.mu);
    if (!direct && !mine()) {
      t.left[index].done = true;
      t.left[index].out.swap(held_out);
      t.left[index].err.swap(held_err);
      return;
    }
    lock.unlock();
    go_direct();
    e.flush();
    lock.lock();
    std::size_t h = index + 1;
    for (; h < t.left.size() && t.left[h].done; ++h) {
      turns::done_file &f = t.left[h];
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

private:
  bool mine() const { return t.head.load(std::memory_order_acquire) == index; }

  bool early(std::size_t n) const { return held_out.size() + held_err.size() + n < (1u << 16); }

  // True when the text is held; false when this file has taken its turn.
  bool hold(std::string &to, const char *p, std::size_t n) {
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

  void go_direct() {
    if (direct)
      return;
    direct = true;
    o.write(held_out.data(), held_out.size());
    if (!held_err.empty())
      e.write(held_err);
    std::string().swap(held_out);
    std::string().swap(held_err);
  }

  turns &t;
  std::size_t index;
  standard_output &o;
  standard_error &e;
  bool direct = false;
  std::string held_out, held_err;
};

} // namespace

unsigned workers_for(const settings &s) {
  return payfile::inputs_at_once(std::max<std::size_t>(s.files.size(), 1), s.jobs);
}

int run_files(const settings &s, progress &shows, standard_output &out, standard_error &err) {
  std::vector<std::string> files = s.files;
  if (files.empty())
    files.emplace_back("-");
  const bool mark = s.with_name == 1 || (s.with_name == -1 && files.size() > 1);
  const std::vector<std::size_t> first = first_names(files);
  const unsigned workers = workers_for(s);
  shows.total = total_size(files);
  const output_format &format = *format_named(s.format);
  if (const char *head = mark ? format.marked_head : format.head; head != nullptr)
    out.write(head, std::strlen(head));

  if (workers == 1) {
    int status = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      direct_text to(out, err);
      std::atomic<std::uint64_t> &count = shows.slot(0);
      int st = 1;
      try {
        st = run_file(
            s, format, files[i], first[i] != i, mark, count,
            [&](payfile::decoded &) { return s.jobs; }, nullptr, to);
      } catch (const std::bad_alloc &) {
        tell_no_memory(to, files[i]);
      }
      err.flush();
      shows.done += count.exchange(0);
      status = worst(status, st);
      if (write_failed())
        break;
    }
    return status;
  }

  turns t(files.size());
  // Files are begun at most this far ahead of the one whose turn it is, which
  // bounds the text held.
  const std::size_t ahead = std::size_t(workers) * 4;
  t.at_once = workers;
  t.back.reserve(files.size());
  int status = 0;
  std::mutex status_mu;
  // The next file to run: a file given back first, else the next in order, at
  // most `ahead` past the turn; files.size() for none, when this worker is
  // more than may run at once or every file is done.
  const auto take = [&]() -> std::size_t {
    std::unique_lock<std::mutex> lock(t.mu);
    t.next.wait(lock, [&] {
      return !t.back.empty() || t.surplus() ||
             (t.given < files.size() && t.given < t.head.load(std::memory_order_acquire) + ahead) ||
             (t.given >= files.size() && t.holding == 0);
    });
    if (!t.back.empty()) {
      const auto low = std::min_element(t.back.begin(), t.back.end());
      const std::size_t i = *low;
      t.back.erase(low);
      ++t.holding;
      return i;
    }
    if (t.surplus() || t.given >= files.size())
      return files.size();
    ++t.holding;
    return t.given++;
  };
  const auto work = [&](unsigned w) {
    std::atomic<std::uint64_t> &count = shows.slot(w);
    for (;;) {
      const std::size_t i = take();
      if (i >= files.size()) {
        std::lock_guard<std::mutex> lock(t.mu);
        // A worker more than may run at once ends, and its stack is given back.
        if (t.surplus()) {
          --t.live;
          t.next.notify_all();
          return;
        }
        if (t.back.empty() && t.given >= files.size() && t.holding == 0)
          return;
        continue;
      }
      ordered_text to(t, i, out, err);
      int st = 1;
      // Runs again at its turn beside others: a bound for files waiting that
      // cannot let go.
      unsigned at_turn = 0;
      while (!write_failed()) {
        // This run's start while it has run alone, else 0.
        std::uint64_t crowd = 0;
        {
          std::unique_lock<std::mutex> lock(t.mu);
          const auto head = [&] { return t.head.load(std::memory_order_acquire) == i; };
          t.next.wait(lock, [&] { return t.running < t.at_once || head() || t.surplus(); });
          if (!head() && t.running >= t.at_once) {
            // Given back for a worker that stays, with nothing of it written.
            t.back.push_back(i);
            --t.live;
            --t.holding;
            lock.unlock();
            t.next.notify_all();
            return;
          }
          ++t.running;
          ++t.starts;
          crowd = t.running > 1 ? 0 : t.starts;
        }
        to.rerun = regular_file(files[i]);
        // Short of memory with nothing of it written yet: beside other files,
        // fewer at once from now on, and this one again once it may run (at
        // its turn, once the others have ended or wait); alone but beside
        // idle workers, one worker from now on. Else it fails.
        const auto later = [&] {
          std::unique_lock<std::mutex> lock(t.mu);
          const bool alone = crowd == t.starts;
          if (!to.rerun || to.gone_out() || (alone && t.live <= 1)) {
            to.rerun = false; // the end is written now, held or not
            return false;
          }
          if (alone) {
            t.at_once = 1;
            t.next.notify_all();
            t.next.wait(lock, [&] { return t.live <= 1 || crowd != t.starts; });
            return true;
          }
          if (t.head.load(std::memory_order_acquire) != i) {
            t.at_once = std::max(1u, std::min(t.at_once, t.running - 1));
            t.next.notify_all();
            return true;
          }
          // At its turn: the files that wait let go, and it runs alone.
          if (++at_turn > 2) {
            to.rerun = false;
            return false;
          }
          t.at_once = 1;
          t.evict = true;
          t.next.notify_all();
          t.next.wait(lock, [&] { return t.evictable == 0 && t.running - t.waiting <= 1; });
          t.evict = false;
          return true;
        };
        try {
          st = run_file(
              s, format, files[i], first[i] != i, mark, count,
              [&](payfile::decoded &in) {
                to.rerun = in.regular();
                const bool alone = !in.text().seekable() ? files[i] == "-"
                                                         : payfile::takes_every_thread(in.text());
                if (!alone)
                  return 1u;
                to.take_turn();
                return s.jobs;
              },
              later, to);
        } catch (const std::bad_alloc &) {
          // Nothing of the file was opened or written: it can run again.
          to.rerun = true;
          st = later() ? not_run : 1;
          if (st == 1)
            tell_no_memory(to, files[i]);
        }
        {
          std::lock_guard<std::mutex> lock(t.mu);
          --t.running;
        }
        t.next.notify_all();
        if (st != not_run)
          break;
        to.drop();
        count.exchange(0);
      }
      to.finish();
      shows.done += count.exchange(0);
      {
        std::lock_guard<std::mutex> lock(status_mu);
        status = worst(status, st);
      }
      {
        std::lock_guard<std::mutex> lock(t.mu);
        --t.holding;
      }
      t.next.notify_all();
    }
  };
  std::vector<std::thread> threads;
  t.live = workers;
  for (unsigned w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(work, w);
    } catch (const std::system_error &) {
      break; // fewer threads, the same result
    } catch (const std::bad_alloc &) {
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(t.mu);
    t.live -= workers - 1 - static_cast<unsigned>(threads.size());
  }
  work(0);
  for (std::thread &th : threads)
    th.join();
  return status;
}
