#ifndef PAYFILE_BALANCES_OUTPUT_H
#define PAYFILE_BALANCES_OUTPUT_H

#include <atomic>
#include <cstddef>
#include <string>

class progress;

// The line end of the text, JSON and CSV on standard output: CR LF on
// Windows, LF elsewhere. The printers end their lines so themselves (CSV for
// Excel ends its rows with CR LF on every system).
#ifdef _WIN32
inline constexpr char line_end[] = "\r\n";
#else
inline constexpr char line_end[] = "\n";
#endif

// Standard output, written as the text comes, its bytes as they are (binary on
// Windows too); after the first failed write nothing more is written, and its
// error number is kept. One file writes at a time; ok() may be asked from any
// thread.
class standard_output {
public:
  standard_output();
  standard_output(const standard_output &) = delete;
  standard_output &operator=(const standard_output &) = delete;
  void write(const char *p, std::size_t n);
  // Writes `text`, whose lines end with LF, with each LF made line_end (the
  // help, the version). Throws std::bad_alloc only.
  void write_lines(const std::string &text);
  // Flushes; false when any write failed.
  bool finish();
  // The error number of the failed write (0 when the system gave none).
  int error() const { return failed; }
  bool ok() const { return good.load(std::memory_order_relaxed); }

private:
  void put(const char *p, std::size_t n);
  void fail();
  std::atomic<bool> good{true};
  int failed = 0;
};

// Messages to standard error, gathered and written in blocks through the
// progress display, so that a file of findings costs a few writes, not one a line.
// After the first failed write nothing more is written; ok() may be asked from
// any thread.
class standard_error {
public:
  // Holds room for the messages from the start; throws std::bad_alloc only.
  explicit standard_error(progress &p);
  standard_error(const standard_error &) = delete;
  standard_error &operator=(const standard_error &) = delete;
  ~standard_error() { flush(); }
  void write(const char *p, std::size_t n);
  void write(const std::string &s) { write(s.data(), s.size()); }
  void flush();
  bool ok() const { return good.load(std::memory_order_relaxed); }

private:
  void put(const char *p, std::size_t n);
  progress &shows;
  std::string held;
  std::atomic<bool> good{true};
};

// Set once a write to standard output or standard error has failed: the run is
// to stop then, at once (the engine takes it as options::stop).
const std::atomic<bool> &write_failed();

// "balances: cannot write the output: REASON" on standard error; on Windows
// nothing for a broken pipe (EPIPE), the way a run ends there.
void tell_write_error(int error);

#endif
