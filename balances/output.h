#ifndef PAYFILE_BALANCES_OUTPUT_H
#define PAYFILE_BALANCES_OUTPUT_H

#include <cstddef>
#include <string>

class progress;

// Standard output, written as the text comes; after the first failed write
// nothing more is written, and its error number is kept. Not thread-safe: one
// file writes at a time.
class standard_output {
public:
  void write(const char *p, std::size_t n);
  // Flushes; false when any write failed.
  bool finish();
  // The error number of the failed write (0 when the system gave none).
  int error() const { return failed; }
  bool ok() const { return good; }

private:
  bool good = true;
  int failed = 0;
};

// Messages to standard error, gathered and written in blocks through the
// progress display, so that a file of findings costs a few writes, not one a line.
class standard_error {
public:
  explicit standard_error(progress &p) : shows(p) {}
  standard_error(const standard_error &) = delete;
  standard_error &operator=(const standard_error &) = delete;
  ~standard_error() { flush(); }
  void write(const std::string &s);
  void flush();

private:
  progress &shows;
  std::string held;
};

// "balances: cannot write the output: REASON" on standard error.
void tell_write_error(int error);

#endif
