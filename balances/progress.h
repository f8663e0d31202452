#ifndef PAYFILE_BALANCES_PROGRESS_H
#define PAYFILE_BALANCES_PROGRESS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// Whether the progress line may be drawn on standard error: `when` is 0 never,
// 1 on a terminal, 2 anywhere; never where it would mix with the balances
// (standard output the same terminal) or with what the user types (standard
// input a terminal that is read, `reads_stdin`).
bool progress_allowed(int when, bool reads_stdin);

// The one-line progress display on standard error, redrawn a few times a second
// from its own thread, cut to the terminal's width, and erased at the end, on
// Ctrl-C and other fatal signals. Everything else written to standard error goes
// through write(), which erases the line first. Nothing here throws but
// std::bad_alloc.
class progress {
public:
  // `draw`: from progress_allowed; `at_once`: from the start, not after a
  // second; `slots`: counters of bytes for the files being read at once.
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
  bool shown = false;
};

#endif
