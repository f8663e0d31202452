#ifndef PAYFILE_BALANCES_PROGRESS_H
#define PAYFILE_BALANCES_PROGRESS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Whether the progress line may be drawn on standard error: `when` is 0 never,
// 1 on a terminal, 2 anywhere; never where it would mix with the balances
// (standard output the same file, pipe or terminal as standard error) or with
// what the user types (standard input a terminal that is read, `reads_stdin`).
bool progress_allowed(int when, bool reads_stdin);

// The bytes of all the named files ("-" standard input), when the size of every
// one is known (a missing one counts 0), else 0: what the progress counts to.
std::uint64_t total_size(const std::vector<std::string> &files);

// What the line shows: the bytes read, of `total` (0 when unknown), at `rate`
// bytes a second, `left` seconds to go (each below 0 when unknown).
struct progress_figures {
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  double rate = -1;
  double left = -1;
};

// The line for `f`, fitted to `width` columns one short (0: no limit): the
// least needed figures are left out first, the rate, the total, the "balances:"
// in front, the time left, the bytes, the percentage; no figure is cut.
std::string progress_line(const progress_figures &f, unsigned width);

// The one-line progress display on standard error, redrawn a few times a second
// from its own thread, fitted to the terminal's width, and erased at the end, on
// Ctrl-C and other fatal signals. It is drawn only while the process is in the
// foreground of its terminal, erased when the process is stopped (Ctrl-Z) and
// drawn again once it runs in the foreground again. Everything else written to
// standard error goes through write(), which erases the line first. Nothing here
// throws but std::bad_alloc.
class progress {
public:
  // `draw`: from progress_allowed; `at_once`: from the start, not after a
  // second; `slots`: counters of bytes for the files being read at once. Made
  // before any other thread of the process: those inherit a signal mask.
  progress(bool draw, bool at_once, unsigned slots);
  progress(const progress &) = delete;
  progress &operator=(const progress &) = delete;
  ~progress();

  // Erases the line and ends the display; idempotent.
  void stop();

  // Runs f, which writes to standard error, with the line erased.
  template <class F> void write(F f) {
    std::lock_guard<std::mutex> lock(mu);
    erase();
    f();
  }

  // The bytes of all the input when known (then the line shows a percentage),
  // the bytes of the files finished, and the counter of the file a worker reads.
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> &slot(unsigned i) { return counters[i]; }

private:
  void loop(bool at_once);
  void draw(double s, bool end);
  void erase();

  unsigned slots;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counters;
  std::thread thread;
  std::mutex mu;
  std::condition_variable wake;
  bool done_flag = false;
  // The bytes shown last, and a few earlier counts with their times, for a
  // rate over the last seconds.
  std::uint64_t shown_bytes = 0;
  struct sample {
    double s;
    std::uint64_t bytes;
  };
  std::vector<sample> samples;
};

#endif
