/*
 * Turns byte counts into one line on standard error, with the rate and the time left. The counters
 * are atomics that other threads can raise while the display's own thread sums them about every
 * 250 ms; progress_line makes the text and touches no shared state. One mutex guards the line on
 * the screen: the thread holds it while it draws and lets go while it waits, which is when write()
 * can erase the line and print. The destructor calls stop(), which joins the thread, so the
 * counters outlive their reader.
 */
#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

#include "terminal.h"

namespace {

// "12.3 MB"
std::string megabytes(double bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MB", bytes / 1e6);
  return b;
}

} // namespace

bool progress_allowed(int when, bool reads_stdin) {
  if (when == 0 || terminal::same_file(1, 2) || (reads_stdin && terminal::is_terminal(0)))
    return false;
  return when == 2 || terminal::is_terminal(2);
}

std::uint64_t total_size(const std::vector<std::string> &files) {
  std::uint64_t sum = 0;
  for (const std::string &f : files) {
    std::uint64_t n = 0;
    // One unknown size makes the whole unknown: a sum without it would be too small a total.
    if (!terminal::size_of(f, n))
      return 0;
    sum += n;
  }
  if (files.empty()) {
    std::uint64_t n = 0;
    return terminal::size_of("-", n) ? n : 0;
  }
  return sum;
}

std::string progress_line(const progress_figures &f, unsigned width) {
  const bool known = f.total > 0;
  std::string bytes = megabytes(static_cast<double>(f.bytes)), of, percent, rate, left;
  char b[48];
  if (known) {
    of = " of " + megabytes(static_cast<double>(f.total));
    std::snprintf(
        b, sizeof b, "%.0f%%",
        std::min(100.0, 100.0 * static_cast<double>(f.bytes) / static_cast<double>(f.total)));
    percent = b;
  }
  if (f.rate >= 0) {
    const double mb = f.rate / 1e6;
    std::snprintf(b, sizeof b, mb < 10 ? "%.1f MB/s" : "%.0f MB/s", mb);
    rate = b;
  }
  // Seconds below 100, minutes from there: 99.2 gives "100 s left", 100 gives "2 min left".
  if (known && f.left >= 0) {
    // Rounded up: a run with work left never says 0 s.
    if (f.left < 100)
      std::snprintf(b, sizeof b, "%.0f s left", std::ceil(f.left));
    else
      std::snprintf(b, sizeof b, "%.0f min left", std::ceil(f.left / 60));
    left = b;
  }
  // What each try shows, most first: the figures left out in turn.
  enum : unsigned { head = 1, count = 2, total = 4, share = 8, speed = 16, eta = 32 };
  // With 12.3 of 50 MB read at 5 MB/s the first try is "balances: 12.3 MB of 50.0 MB (25%), 5.0
  // MB/s, 8 s left", 54 characters. At width 40 the room is 39: without the rate it is still 44,
  // without the total 33, which is returned. The last try is empty and fits any width.
  static constexpr unsigned tries[] = {head | count | total | share | speed | eta,
                                       head | count | total | share | eta,
                                       head | count | share | eta,
                                       count | share | eta,
                                       share | eta,
                                       share,
                                       0};
  const unsigned room = width > 1 ? width - 1 : width == 1 ? 0 : ~0u;
  for (unsigned t : tries) {
    // Without a total there is no share or time left, so the tries shrink to the bytes and the
    // rate.
    if (!known)
      t = t & (head | count | speed);
    std::string line = t & head ? "balances: " : "";
    if (t & count) {
      line += bytes;
      if ((t & total) != 0 && known)
        line += of;
      if ((t & share) != 0 && known)
        line += " (" + percent + ")";
    } else if ((t & share) != 0 && known) {
      line += percent;
    }
    const auto more = [&line](const std::string &s) {
      if (s.empty())
        return;
      if (!line.empty() && line.back() != ' ')
        line += ", ";
      line += s;
    };
    if (t & speed)
      more(rate);
    if (t & eta)
      more(left);
    if (line == "balances: ")
      line.clear();
    if (line.size() <= room)
      return line;
  }
  return std::string();
}

progress::progress(bool draw, bool at_once, unsigned n)
    : slots(n), counters(new std::atomic<std::uint64_t>[n]) {
  // Zeroed even when nothing is drawn: slot() hands the counters out either way.
  for (unsigned i = 0; i < n; ++i)
    counters[i] = 0;
  if (!draw)
    return;
  samples.reserve(64);
  samples.push_back({0, 0});
  terminal::prepare();
  terminal::catch_signals();
  try {
    // Started last: the thread inherits the signal mask set just before, and uses samples, a
    // member declared after it.
    thread = std::thread([this, at_once] { loop(at_once); });
  } catch (const std::system_error &) {
    // No display, the same result.
    terminal::release_signals();
  }
}

progress::~progress() { stop(); }

void progress::stop() {
  if (!thread.joinable())
    return;
  {
    // Set under the mutex, so that the loop cannot miss the wake-up between its check and its
    // wait; released before the join, since the loop needs it to go on.
    std::lock_guard<std::mutex> lock(mu);
    done_flag = true;
  }
  wake.notify_all();
  thread.join();
  terminal::release_signals();
  terminal::restore();
}

void progress::erase() {
  if (!terminal::on_screen.exchange(false))
    return;
  std::fwrite(terminal::erase_text(), 1, terminal::erase_size(), stderr);
  std::fflush(stderr);
}

void progress::loop(bool at_once) {
  terminal::take_signals();
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mu);
  bool drawn = false;
  for (;;) {
    const bool end =
        wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_flag; });
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A run that ends within the first second shows nothing, unless at_once is set.
    if (at_once || s > 1.0 || (end && drawn)) {
      draw(s, end);
      drawn = true;
    }
    if (end)
      break;
  }
  erase();
}

void progress::draw(double s, bool end) {
  std::uint64_t bytes = done.load(std::memory_order_relaxed);
  for (unsigned i = 0; i < slots; ++i)
    bytes += counters[i].load(std::memory_order_relaxed);
  progress_figures f;
  f.total = total.load(std::memory_order_relaxed);
  // A finished file's count moves from its slot to `done`: it may be missed
  // for a moment, and is never shown going back. Nor past a total that was
  // known before the reading (a file that grows).
  bytes = std::max(bytes, shown_bytes);
  if (f.total > 0)
    bytes = std::min(bytes, f.total);
  shown_bytes = bytes;
  f.bytes = bytes;
  // The rate over the last five seconds or so, the time left at that rate.
  while (samples.size() > 1 && s - samples[1].s >= 5.0)
    samples.erase(samples.begin());
  // The oldest sample kept is the latest one at least 5 s old, if there is one: at 5.3 s, with
  // samples at 0, 0.25 and 0.5, it is the one at 0.25.
  const sample &from = samples.front();
  if (s > from.s)
    f.rate = static_cast<double>(bytes - from.bytes) / (s - from.s);
  // Added only while the reserved room lasts, so drawing never makes the vector grow.
  if (samples.size() < samples.capacity())
    samples.push_back({s, bytes});
  // The subtraction cannot wrap: bytes was held to the total above.
  if (f.total > 0 && f.rate > 0 && !end)
    f.left = static_cast<double>(f.total - bytes) / f.rate;
  const std::string line = progress_line(f, terminal::width());
  std::string text;
  if (terminal::on_screen.load())
    text.assign(terminal::erase_text(), terminal::erase_size());
  text += '\r';
  text += line;
  // The look at the foreground, the write and the mark go together: a stop in between could leave
  // the mark wrong. In the background nothing is written.
  terminal::without_signals([&text] {
    if (terminal::foreground()) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
      terminal::on_screen = true;
    }
  });
}
