#ifndef PAYFILE_LINEFILE_H
#define PAYFILE_LINEFILE_H

#include <cstddef>
#include <cstdio>
#include <string>

using namespace std;

// A payment file read in large blocks and handed out line by line under the
// text-mode line rules: a line ends at LF, a CR directly before the LF belongs to
// the line end, byte 26 ends the data (the line it interrupts ends there), a last
// line without LF is a line. Every other byte, NUL included, belongs to the line.
//
// The buffer holds at least one whole line; it grows only for a line longer than a
// block, so memory is bounded by the longest line. Nothing here throws: running out
// of memory while reading is a read failure.
class linefile {
public:
  linefile() = default;
  linefile(const linefile &) = delete;
  linefile &operator=(const linefile &) = delete;
  ~linefile();

  // Opens `name` for reading in text mode. False when it cannot be opened, names a
  // directory, or a file is already open; the object is then unchanged.
  bool open(const string &name);

  // Closes the file. Closing a closed linefile only marks it failed.
  void close();

  // The next line as [b, e), without its line end. On success `*e` is '\n' and at
  // least `pad` bytes from `e` are readable, so a scanner may stop at the LF instead
  // of checking bounds. False at the end of the data, after a read failure, or while
  // no file is open; the next call gives false again.
  bool getline(const char *&b, const char *&e);

  static constexpr size_t pad = 16;

private:
  bool refill();

  FILE *f = nullptr;
  char *buf = nullptr;
  size_t cap = 0;  // usable bytes of buf; pad more are allocated behind them
  size_t pos = 0;  // start of the unread data
  size_t len = 0;  // end of the valid data
  size_t seen = 0; // [pos, seen) holds no LF
  bool eof = false;
  bool failed = false;
};

#endif
