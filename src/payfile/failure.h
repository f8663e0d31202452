#ifndef PAYFILE_PAYFILE_FAILURE_H
#define PAYFILE_PAYFILE_FAILURE_H

#include <cstdint>
#include <string>

namespace payfile {

// Why reading stopped before the end of the data: a read error, a regular file
// that ended before its size at the open (it shrank while being read), a line
// whose list of amounts cannot be held in memory, memory for the work itself,
// an input that was not open, pieces of a file that do not join (see
// payfile/piece.h), a bulk run that options::stop ended, or a run of more than
// 2^32 amounts when its exact sum is asked for. A failure is kept:
// every later read gives no record, as at the end of the data.
struct failure {
  enum cause_t : unsigned char {
    none,
    read_error,
    too_long,
    shrank,
    no_memory,
    not_open,
    bad_cut,
    stopped,
    too_wide
  };
  cause_t cause = none;
  int error = 0;           // read_error: the system's error number
  std::uint64_t line = 0;  // the line being read, counted from 1
  std::uint64_t bytes = 0; // too_long: the line's length, as far as it was read;
                           // shrank: the byte where the file ends now
  bool more = false;       // too_long: the line goes on past `bytes`, its end not seen
  explicit operator bool() const { return cause != none; }
};

// "read error: Input/output error", "line 3 is too long to hold in memory
// (100000022 bytes)" (or "(more than ... bytes)"), "the file shrank while being
// read (it now ends at byte 5000000)", "out of memory for the work, at line 3",
// "the input is not open", "the pieces do not join at a line end, at line 3",
// "stopped before the end of the data, at line 3", "the exact sum of the run
// at line 3 has more than 2^32 amounts, more than 64 bits may hold"; empty for
// no failure.
std::string describe(const failure &f);

} // namespace payfile

#endif
