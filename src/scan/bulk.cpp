// The balances of a whole file, in one thread or in many. Many threads take the
// file in ranges cut at LF: each range's lines are those that start in it (the
// last one read past the range's end to its LF), scanned into the runs they
// hold; the ranges' runs are joined in file order, a run that crosses a range
// end becoming one balance. The line rules are applied here on every platform,
// the file being read in binary.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <pthread.h>
#endif
#include <utility>
#include <vector>

#include "decimal.h"
#include "diagnose.h"
#include "egyenlegek.h"
#include "kernel.h"
#include "linefile.h"
#include "numbers.h"

namespace payfile {

const char *name_of(finding::kind_t k) {
  switch (k) {
  case finding::text_left:
    return "text-left";
  case finding::out_of_range:
    return "out-of-range";
  case finding::few_numbers:
    return "few-numbers";
  case finding::data_ends:
    return "data-ends";
  case finding::byte_order_mark:
    return "byte-order-mark";
  case finding::utf16:
    return "utf-16";
  case finding::cr_line_end:
    return "cr-line-end";
  }
  return "?";
}

} // namespace payfile

namespace payfile_internal {

namespace {

using payfile::failure;
using payfile::finding;

constexpr size_t default_range = size_t(1) << 18;
// A smaller file takes less time than the threads take to start.
constexpr uint64_t threads_from = uint64_t(4) << 20;
constexpr size_t pad = linefile::pad;

// The runs and findings of a stretch of lines; its lines are counted from 1.
struct piece {
  std::vector<Egyenleg> runs; // consecutive runs differ in asz
  std::vector<finding> found;
  uint64_t records = 0;
  uint64_t lines = 0; // lines started, an empty one that ends the data included
  enum end_t : unsigned char { more, empty_line, byte_26, failed } end = more;
  uint64_t rest = 0;     // empty_line: the offset after its LF; byte_26: the 26's offset
  uint64_t end_line = 0; // empty_line, byte_26: the line where the data ends
  uint64_t column = 0;   // and the column
  failure fail;          // its line counted within the piece
  uint64_t bytes = 0;    // of the input, for the progress
  std::string text;      // when taken as text: the runs but the first and last, formatted

  void clear() {
    runs.clear();
    found.clear();
    text.clear();
    records = lines = rest = end_line = column = bytes = 0;
    end = more;
    fail = failure();
  }
};

// Takes one line into a piece: the run logic of the enumerator, the amounts
// summed without a list.
struct taker {
  line_kernel kernel = active_kernel();
  const linefile *from = nullptr; // the block reader whose masks a level may use
  bool diag = false;
  clean_numbers c;

  // The line at p, which is not empty; `end` is the sentinel LF of the data.
  // Returns the line's LF.
  const char *line(const char *p, const char *end, bool first_of_file, piece &out) {
    int32_t asz;
    uint32_t sum;
    const char *lf;
    if (from != nullptr ? from->clean(p, c) : kernel(p, c)) {
      asz = c.n > 0 ? c.v[0] : 0;
      sum = c.sum;
      lf = c.lf;
      if (diag && c.n < 2)
        diagnose(p, lf, out.lines + 1, first_of_file, out.found);
    } else {
      scanner s{p};
      s.take();
      asz = s.tmp;
      s.take();
      sum = 0;
      while (s.take())
        sum += static_cast<uint32_t>(s.tmp);
      lf = static_cast<const char *>(std::memchr(s.p, '\n', static_cast<size_t>(end + 1 - s.p)));
      if (diag)
        diagnose(p, lf, out.lines + 1, first_of_file, out.found);
    }
    // The run being summed stays here, in registers, until another begins.
    if (have && asz == open_asz) {
      open_sum += sum;
    } else {
      if (have)
        out.runs.push_back({open_asz, static_cast<int>(open_sum)});
      open_asz = asz;
      open_sum = sum;
      have = true;
    }
    ++out.records;
    ++out.lines;
    return lf;
  }

  // Forgets a run left open by a piece that failed.
  void reset() { have = false; }

  // Ends the piece's last run: it joins the piece before the piece is merged.
  void close(piece &out) {
    if (have)
      out.runs.push_back({open_asz, static_cast<int>(open_sum)});
    have = false;
  }

private:
  bool have = false;
  int32_t open_asz = 0;
  uint32_t open_sum = 0;
};

// Writes "asz egynl\n" at q, which has room for `line_room` bytes; returns the end.
constexpr size_t line_room = 2 * (11 + decimal::slack) + 2;
char *format(char *q, const Egyenleg &e) {
  q = decimal::put(q, e.asz);
  *q++ = ' ';
  q = decimal::put(q, e.egynl);
  *q++ = '\n';
  return q;
}

// The text of a piece's runs that no other piece's can join: all but its first
// and last, formatted where the piece was taken.
void format_inner(piece &p) {
  if (p.runs.size() < 3)
    return;
  p.text.resize((p.runs.size() - 2) * line_room);
  char *q = &p.text[0];
  for (size_t i = 1; i + 1 < p.runs.size(); ++i)
    q = format(q, p.runs[i]);
  p.text.resize(static_cast<size_t>(q - p.text.data()));
}

bool empty_at(const char *p, const char *end) {
  return *p == '\n' || (*p == '\r' && p[1] == '\n' && p + 1 < end);
}

// Joins pieces in file order and hands out their balances, as records or as
// text, and their findings.
class merger {
public:
  merger(const std::function<void(const Egyenleg *, size_t)> &to,
         const std::function<void(const char *, size_t)> &write,
         const std::function<void(const finding &)> &tell, payfile::summary &into)
      : out(to), text_out(write), found(tell), sum(into) {}

  // Whether the pieces' inner runs are to come formatted.
  bool as_text() const { return static_cast<bool>(text_out); }

  void take(piece &p) {
    for (finding &f : p.found) {
      f.line += base;
      note(f);
    }
    // The first run may go on from the last one before it, the last may go on in
    // the next piece; the runs between are whole, and their text may be ready.
    const size_t n = p.runs.size();
    if (n > 0) {
      const Egyenleg &first = p.runs[0];
      if (have && first.asz == cur.asz) {
        cur.egynl =
            static_cast<int>(static_cast<uint32_t>(cur.egynl) + static_cast<uint32_t>(first.egynl));
      } else {
        if (have)
          push(cur);
        cur = first;
        have = true;
      }
    }
    if (n > 1) {
      push(cur);
      if (n > 2 && !p.text.empty()) {
        write(p.text);
        sum.balances += n - 2;
      } else {
        for (size_t i = 1; i + 1 < n; ++i)
          push(p.runs[i]);
      }
      cur = p.runs[n - 1];
    }
    sum.records += p.records;
    if (p.end == piece::empty_line || p.end == piece::byte_26)
      end_line = base + p.end_line;
    if (p.end == piece::failed) {
      sum.failed = p.fail;
      sum.failed.line += base;
    }
    base += p.lines;
  }

  void note(const finding &f) {
    ++sum.findings;
    if (f.line != last_line) {
      ++sum.lines;
      last_line = f.line;
      if (sum.first == 0)
        sum.first = f.line;
    }
    if (found)
      found(f);
  }

  void finish() {
    if (have)
      push(cur);
    have = false;
    flush();
  }

  uint64_t lines() const { return base; }
  uint64_t ended_line() const { return end_line; }

private:
  void push(const Egyenleg &e) {
    ++sum.balances;
    if (as_text()) {
      used_text = static_cast<size_t>(format(text + used_text, e) - text);
      if (used_text > text_block)
        flush();
      return;
    }
    batch[used++] = e;
    if (used == batch_size)
      flush();
  }
  void write(const std::string &t) {
    if (used_text + t.size() <= text_block) {
      std::memcpy(text + used_text, t.data(), t.size());
      used_text += t.size();
      return;
    }
    flush();
    text_out(t.data(), t.size());
  }
  void flush() {
    if (used > 0)
      out(batch, used);
    used = 0;
    if (used_text > 0)
      text_out(text, used_text);
    used_text = 0;
  }

  static constexpr size_t batch_size = 4096;
  static constexpr size_t text_block = size_t(1) << 16;
  const std::function<void(const Egyenleg *, size_t)> &out;
  const std::function<void(const char *, size_t)> &text_out;
  const std::function<void(const finding &)> &found;
  payfile::summary &sum;
  Egyenleg batch[batch_size];
  size_t used = 0;
  char text[text_block + line_room];
  size_t used_text = 0;
  Egyenleg cur;
  bool have = false;
  uint64_t base = 0;
  uint64_t last_line = 0;
  uint64_t end_line = 0;
};

// The data-ends finding, when the data ended early and something follows.
void tell_end(merger &m, const piece &p, uint64_t bytes, uint64_t lines, bool blank) {
  finding f;
  if (data_ends(p.end == piece::byte_26, m.ended_line(), p.column, bytes, lines, blank, f))
    m.note(f);
}

// --- one thread: the block reader, line by line ----------------------------------

void sequential(payfile::input &in, const payfile::options &opt, merger &m) {
  linefile lf;
  lf.open(std::move(in));
  taker t;
  t.from = &lf;
  t.diag = opt.findings;
  piece p;
  uint64_t base = 0; // lines of the pieces already merged
  uint64_t last_start = 0, last_lf = UINT64_MAX;
  try {
    for (;;) {
      const char *at = lf.line();
      if (at == nullptr)
        break;
      if (lf.empty(at)) {
        p.end = piece::empty_line;
        p.end_line = ++p.lines;
        p.column = 1;
        lf.next(lf.end_of(at));
        break;
      }
      const char *e = t.line(at, lf.data_end(), base + p.lines == 0, p);
      last_start = lf.offset_of(at);
      last_lf = lf.offset_of(e);
      lf.next(e);
      if (p.runs.size() >= 4096 || p.found.size() >= 256) {
        t.close(p);
        base += p.lines;
        m.take(p);
        p.clear();
        if (opt.progress != nullptr)
          opt.progress->store(lf.bytes_read(), std::memory_order_relaxed);
      }
    }
  } catch (const std::bad_alloc &) {
    lf.fail_too_long(lf.lines() + 1, 0);
  }
  if (lf.failure()) {
    p.end = piece::failed;
    p.fail = lf.failure();
    p.fail.line -= base;
  } else if (p.end == piece::more && lf.ended_at_26()) {
    p.end = piece::byte_26;
    const uint64_t z = lf.offset_of_26();
    if (last_lf == z) { // the byte 26 cut the last line
      p.end_line = p.lines;
      p.column = z - last_start + 1;
    } else {
      p.end_line = p.lines + 1;
      p.column = 1;
    }
  }
  t.close(p);
  const bool told = opt.findings && (p.end == piece::empty_line || p.end == piece::byte_26);
  m.take(p);
  if (told) {
    uint64_t bytes = 0, lines = 0;
    bool blank = true;
    lf.count_rest(bytes, lines, blank);
    tell_end(m, p, bytes, lines, blank);
  }
  if (opt.progress != nullptr)
    opt.progress->store(lf.bytes_read(), std::memory_order_relaxed);
}

// --- many threads: ranges read at their offsets -----------------------------------

// A worker's buffer: bytes of the file from `from`, with room for the sentinel
// LF and the readable bytes behind it.
struct window {
  char *buf = nullptr;
  size_t cap = 0; // usable bytes; 1 + pad more allocated
  size_t len = 0; // bytes held
  uint64_t from = 0;

  window() = default;
  window(const window &) = delete;
  window &operator=(const window &) = delete;
  ~window() { std::free(buf); }

  bool reserve(size_t n) {
    if (n <= cap)
      return true;
    if (n > SIZE_MAX - 1 - pad || n > line_cap())
      return false;
    void *nb = std::realloc(buf, n + 1 + pad);
    if (nb == nullptr)
      return false;
    buf = static_cast<char *>(nb);
    cap = n;
    return true;
  }
  // Once a long line is gone, back to the size of a range.
  void shrink(size_t n) {
    if (cap > 2 * n) {
      std::free(buf);
      buf = nullptr;
      cap = 0;
    }
  }
};

// A thread with a small stack: a worker needs little, and in a process with a
// low address-space limit the default 8 MiB stacks (kept mapped for reuse once
// their threads end) would leave no room for the work itself.
class worker {
public:
  template <class F> explicit worker(F f) : body(std::move(f)) {
#ifdef _WIN32
    thread = std::thread([this] { body(); });
#else
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
      throw std::system_error(std::error_code(EAGAIN, std::generic_category()));
    pthread_attr_setstacksize(&attr, size_t(1) << 20);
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
  parallel(payfile::input &from, const payfile::options &o, size_t bytes, unsigned threads,
           bool as_text)
      : in(from), opt(o), range(bytes), jobs(threads), text(as_text), size(from.size()),
        count((from.size() + bytes - 1) / bytes), slots(2 * size_t(threads)),
        ready(2 * size_t(threads), 0) {}

  // False when no thread could be started; nothing was read then.
  bool run(merger &m, unsigned &used) {
    std::vector<std::unique_ptr<worker>> threads;
    for (unsigned i = 0; i < jobs; ++i) {
      try {
        threads.push_back(std::make_unique<worker>([this] { work(); }));
      } catch (const std::system_error &) {
        break; // fewer threads, the same result
      } catch (const std::bad_alloc &) {
        break;
      }
    }
    used = static_cast<unsigned>(threads.size());
    if (threads.empty())
      return false;
    piece p;
    for (uint64_t k = 0; k < count; ++k) {
      {
        std::unique_lock<std::mutex> lock(mu);
        done.wait(lock, [&] { return ready[static_cast<size_t>(k % slots.size())] != 0; });
        std::swap(p, slots[static_cast<size_t>(k % slots.size())]);
        ready[static_cast<size_t>(k % slots.size())] = 0;
        ++merged;
      }
      wake.notify_one(); // one slot came free
      if (p.end == piece::failed && p.fail.cause == failure::too_long) {
        // Memory ran out while the other threads held theirs: the rest is done
        // here, alone, as one thread would do it.
        stop(threads);
        alone(k, m);
        return true;
      }
      if (take(p, m)) {
        stop(threads);
        return true;
      }
    }
    stop(threads);
    return true;
  }

private:
  // Merges a piece; true when the data ended in it.
  bool take(piece &p, merger &m) {
    if (opt.progress != nullptr)
      opt.progress->fetch_add(p.bytes, std::memory_order_relaxed);
    const piece::end_t end = p.end;
    m.take(p);
    if (end == piece::more)
      return false;
    if (opt.findings && (end == piece::empty_line || end == piece::byte_26)) {
      uint64_t bytes = 0, lines = 0;
      bool blank = true;
      count_rest(end == piece::byte_26 ? p.rest + 1 : p.rest, end == piece::empty_line, bytes,
                 lines, blank);
      tell_end(m, p, bytes, lines, blank);
    }
    return true;
  }

  // The ranges from `from` on, on the calling thread.
  void alone(uint64_t from, merger &m) {
    window w;
    taker t;
    t.diag = opt.findings;
    piece p;
    for (uint64_t k = from; k < count; ++k) {
      p.clear();
      try {
        scan(k, w, t, p);
      } catch (const std::bad_alloc &) {
        p.end = piece::failed;
        p.fail = failure();
        p.fail.cause = failure::too_long;
        p.fail.line = p.lines + 1;
      }
      w.shrink(range + 4096);
      if (take(p, m))
        return;
    }
  }

  void stop(std::vector<std::unique_ptr<worker>> &threads) {
    {
      std::lock_guard<std::mutex> lock(mu);
      cancel = true;
    }
    wake.notify_all();
    for (std::unique_ptr<worker> &t : threads)
      t->join();
    threads.clear();
  }

  void work() {
    window w;
    taker t;
    t.diag = opt.findings;
    piece p;
    for (;;) {
      uint64_t k;
      {
        std::unique_lock<std::mutex> lock(mu);
        wake.wait(lock, [&] { return cancel || next >= count || next < merged + slots.size(); });
        if (cancel || next >= count)
          return;
        k = next++;
      }
      p.clear();
      try {
        scan(k, w, t, p);
        if (text)
          format_inner(p);
      } catch (const std::bad_alloc &) {
        p.end = piece::failed;
        p.fail = failure();
        p.fail.cause = failure::too_long;
        p.fail.line = p.lines + 1;
      }
      w.shrink(range + 4096);
      {
        std::lock_guard<std::mutex> lock(mu);
        std::swap(slots[static_cast<size_t>(k % slots.size())], p);
        ready[static_cast<size_t>(k % slots.size())] = 1;
      }
      done.notify_one(); // only the merging thread waits here
    }
  }

  // Reads [at, at + n) of the file into w.buf + w.len onwards, as far as the file
  // goes; false on a read error.
  bool fill(window &w, uint64_t at, size_t n, int &error) {
    while (n > 0 && at < size) {
      const std::ptrdiff_t got = in.read_at(w.buf + w.len, n, at, error);
      if (got < 0)
        return false;
      if (got == 0)
        break;
      w.len += static_cast<size_t>(got);
      at += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  void scan(uint64_t k, window &w, taker &t, piece &p) {
    t.reset();
    const uint64_t a = k * range, b = std::min<uint64_t>(a + range, size);
    p.bytes = b - a;
    w.from = a > 0 ? a - 1 : 0;
    w.len = 0;
    const auto span = static_cast<size_t>(b - w.from);
    size_t extra = 4096;
    int error = 0;
    if (!w.reserve(span + extra))
      throw std::bad_alloc();
    if (!fill(w, w.from, span + extra, error)) {
      read_failed(p, error);
      return;
    }
    // The first line that starts in [a, b).
    size_t start = 0;
    if (a > 0) {
      const size_t stop = std::min(span, w.len);
      const void *lf = stop > 1 ? std::memchr(w.buf, '\n', stop - 1) : nullptr;
      if (lf == nullptr)
        return; // the range lies inside a line that starts before it
      start = static_cast<size_t>(static_cast<const char *>(lf) - w.buf) + 1;
    }
    if (start >= span || start >= w.len)
      return;
    // The end of the data of the lines that start before b: after the first LF
    // from b - 1 on, or at a byte 26, or at the end of the file.
    size_t from = span - 1, dend;
    for (;;) {
      const size_t n = w.len - std::min(from, w.len);
      const void *lf = std::memchr(w.buf + from, '\n', n);
      const size_t upto =
          lf == nullptr ? n : static_cast<size_t>(static_cast<const char *>(lf) - (w.buf + from));
      if (std::memchr(w.buf + from, 26, upto) != nullptr || lf != nullptr) {
        dend = from + upto + (lf != nullptr ? 1 : 0);
        break;
      }
      if (w.from + w.len >= size) {
        dend = w.len; // a last line without LF
        break;
      }
      from = w.len;
      extra = w.len / 2 + 1; // by half: a long line costs linear time
      if (!w.reserve(w.len + extra)) {
        too_long(w, t, p, start, k == 0);
        return;
      }
      if (!fill(w, w.from + w.len, extra, error)) {
        read_failed(p, error);
        return;
      }
    }
    // A byte 26 ends the data, and the line it lies in.
    if (const void *z = std::memchr(w.buf + start, 26, dend - start)) {
      dend = static_cast<size_t>(static_cast<const char *>(z) - w.buf);
      p.end = piece::byte_26;
      p.rest = w.from + dend;
    }
    lines(w, t, p, start, dend, k == 0);
  }

  // Takes the lines of [start, dend) of the window, which is the end of the data
  // or follows an LF.
  static void lines(window &w, taker &t, piece &p, size_t start, size_t dend, bool first_range) {
    w.buf[dend] = '\n';
    std::memset(w.buf + dend + 1, 0, pad);
    const char *end = w.buf + dend;
    const char *q = w.buf + start;
    const char *last = nullptr;
    while (q < end) {
      if (empty_at(q, end)) {
        p.end = piece::empty_line;
        p.end_line = ++p.lines;
        p.column = 1;
        p.rest = w.from + static_cast<uint64_t>(q - w.buf) + (*q == '\r' ? 2 : 1);
        t.close(p);
        return;
      }
      last = q;
      q = t.line(q, end, first_range && q == w.buf, p) + 1;
    }
    if (p.end == piece::byte_26) {
      if (last != nullptr && q == end + 1) { // the byte 26 cut the last line
        p.end_line = p.lines;
        p.column = static_cast<uint64_t>(end - last) + 1;
      } else { // it stands at the start of a line
        p.end_line = p.lines + 1;
        p.column = 1;
      }
    }
    t.close(p);
  }

  static void read_failed(piece &p, int error) {
    p.runs.clear();
    p.found.clear();
    p.records = p.lines = 0;
    p.end = piece::failed;
    p.fail.cause = failure::read_error;
    p.fail.error = error;
    p.fail.line = 1;
  }

  // The line from `start` could not be held: the lines before it are taken, and
  // the rest of it is read only to tell its length.
  void too_long(window &w, taker &t, piece &p, size_t start, bool first_range) {
    size_t stop = w.len;
    while (stop > start && w.buf[stop - 1] != '\n')
      --stop;
    uint64_t length = w.len - stop;
    const uint64_t at_first = w.from + w.len;
    lines(w, t, p, start, stop, first_range);
    if (p.end != piece::more)
      return;
    for (uint64_t at = at_first; at < size;) {
      char chunk[4096];
      int error = 0;
      const std::ptrdiff_t got = in.read_at(chunk, sizeof chunk, at, error);
      if (got <= 0)
        break;
      const void *lf = std::memchr(chunk, '\n', static_cast<size_t>(got));
      if (lf != nullptr) {
        length += static_cast<uint64_t>(static_cast<const char *>(lf) - chunk);
        break;
      }
      length += static_cast<uint64_t>(got);
      at += static_cast<uint64_t>(got);
    }
    p.end = piece::failed;
    p.fail.cause = failure::too_long;
    p.fail.line = p.lines + 1;
    p.fail.bytes = length;
  }

  // What follows offset `at` to the end of the file; with `skip_26` the first
  // byte 26 is not counted, as linefile::count_rest does not count it.
  void count_rest(uint64_t at, bool skip_26, uint64_t &bytes, uint64_t &lines, bool &blank) {
    std::vector<char> chunk(size_t(1) << 16);
    uint64_t lfs = 0;
    bool lf = false;
    while (at < size) {
      int error = 0;
      const std::ptrdiff_t got = in.read_at(chunk.data(), chunk.size(), at, error);
      if (got <= 0)
        break;
      for (std::ptrdiff_t i = 0; i < got; ++i) {
        const char c = chunk[static_cast<size_t>(i)];
        if (c == 26 && skip_26) {
          skip_26 = false;
          continue;
        }
        ++bytes;
        lfs += c == '\n' ? 1u : 0u;
        blank = blank && (c == '\n' || c == '\r');
        lf = c == '\n';
      }
      at += static_cast<uint64_t>(got);
    }
    lines = lfs + (bytes > 0 && !lf ? 1 : 0);
  }

  payfile::input &in;
  const payfile::options &opt;
  const size_t range;
  const unsigned jobs;
  const bool text; // format the pieces' inner runs where they are taken
  const uint64_t size;
  const uint64_t count;
  std::vector<piece> slots;
  std::vector<char> ready;
  std::mutex mu;
  std::condition_variable wake, done;
  uint64_t next = 0, merged = 0;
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

summary run(input &in, const options &opt,
            const std::function<void(const Egyenleg *, std::size_t)> &out,
            const std::function<void(const char *, std::size_t)> &write,
            const std::function<void(const finding &)> &found) {
  using namespace payfile_internal;
  summary sum;
  const size_t range = opt.range == 0 ? default_range : opt.range;
  unsigned jobs = opt.jobs;
  if (!in.seekable())
    jobs = 1;
  else if (jobs == 0)
    jobs = in.size() >= threads_from ? processors() : 1;
  const uint64_t ranges = in.seekable() ? (in.size() + range - 1) / range : 1;
  if (jobs > ranges)
    jobs = static_cast<unsigned>(std::max<uint64_t>(ranges, 1));
  auto m = std::make_unique<merger>(out, write, found, sum);
  bool done = false;
  if (jobs > 1) {
    parallel par(in, opt, range, jobs, m->as_text());
    done = par.run(*m, sum.jobs);
  }
  if (!done) {
    sum.jobs = 1;
    sequential(in, opt, *m);
  }
  m->finish();
  return sum;
}

} // namespace

summary egyenlegek(input &in, const options &opt,
                   const std::function<void(const Egyenleg *, std::size_t)> &out,
                   const std::function<void(const finding &)> &found) {
  return run(in, opt, out, nullptr, found);
}

summary egyenlegek_text(input &in, const options &opt,
                        const std::function<void(const char *, std::size_t)> &write,
                        const std::function<void(const finding &)> &found) {
  return run(in, opt, nullptr, write, found);
}

} // namespace payfile
