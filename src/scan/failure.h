#ifndef PAYFILE_SCAN_FAILURE_H
#define PAYFILE_SCAN_FAILURE_H

#include <cstdint>
#include <string>

namespace payfile {

// Why reading stopped before the end of the data: a read error, or a line that
// cannot be held in memory (its buffer or its list of amounts). A failure is
// kept: every later read gives no record, as at the end of the data.
struct failure {
  enum cause_t : unsigned char { none, read_error, too_long };
  cause_t cause = none;
  int error = 0;           // read_error: the system's error number
  std::uint64_t line = 0;  // the line being read, counted from 1
  std::uint64_t bytes = 0; // too_long: the line's length, as far as it was read
  bool more = false;       // too_long: the line goes on past `bytes`, its end not seen
  explicit operator bool() const { return cause != none; }
};

// "read error: Input/output error", "line 3 is too long to hold in memory
// (100000022 bytes)"; empty for no failure.
std::string describe(const failure &f);

} // namespace payfile

#endif
