#ifndef PAYFILE_SCAN_LINEFILE_H
#define PAYFILE_SCAN_LINEFILE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "failure.h"
#include "input.h"

namespace payfile_internal {

struct clean_numbers;

// A payment file read in large blocks, its lines handed out in place under the
// text-mode line rules: a line ends at LF, a CR directly before the LF belongs to
// the line end, byte 26 ends the data (the line it interrupts ends there), a last
// line without LF is a line. Every other byte, NUL included, belongs to the line.
//
// A caller takes a line's start from line(), scans it up to its LF (scanning never
// needs a bounds check: every line in the buffer ends in an LF, a sentinel one
// after a last line without it, and `pad` readable bytes follow every line's
// start and its LF), then passes that LF to next(). The buffer grows only for a
// line longer than a block, so memory is bounded by the longest line. Nothing
// here throws: a read error, or a line that cannot be held, is kept as the
// failure() and ends the data.
class linefile {
public:
  linefile();
  linefile(const linefile &) = delete;
  linefile &operator=(const linefile &) = delete;
  // Moving hands the open file and its buffer over; the source is left closed.
  linefile(linefile &&other) noexcept;
  linefile &operator=(linefile &&other) noexcept;
  ~linefile();

  // Opens `name`; false when it cannot be opened (see payfile::input::open) or a
  // file is already open, the object then unchanged.
  bool open(const std::string &name);
  // Reads from an input opened elsewhere; false when a file is already open.
  bool open(payfile::input &&in);

  // Closes the file. Closing a closed linefile only marks it failed, until the
  // next open.
  void close();

  // The start of the next line, wholly in the buffer with its LF; nullptr at the
  // end of the data, after a failure, or while no file is open, and so on every
  // later call.
  const char *line() { return pos < avail ? buf + pos : more(); }

  // Whether the line starting at `p` holds no byte: an LF at once, or a CR and
  // then the line's LF.
  // A CR before the sentinel LF of a last line stays in the line.
  bool empty(const char *p) const {
    return *p == '\n' || (*p == '\r' && p[1] == '\n' && p + 1 < buf + len);
  }

  // The LF that ends the line in which `p` lies.
  const char *end_of(const char *p) const {
    return static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(buf + len + 1 - p)));
  }

  // The numbers of the line at p when it is clean (see kernel.h): from the
  // block's masks where the block was classified at once, else by the line kernel.
  bool clean(const char *p, clean_numbers &c) const {
    return classified ? clean_masked(p, c) : kernel(p, c);
  }

  // Goes past the current line, whose LF is at `lf`.
  void next(const char *lf) {
    pos = static_cast<size_t>(lf - buf) + 1;
    ++passed;
  }

  // Ends the data with the line at `p` as too long to hold: its list of amounts
  // could not grow. The other form names a line already passed.
  void fail_too_long(const char *p) {
    fail_too_long(passed + 1, static_cast<uint64_t>(end_of(p) - p));
  }
  void fail_too_long(uint64_t line, uint64_t bytes);

  const payfile::failure &failure() const { return failed; }
  // The lines passed so far.
  uint64_t lines() const { return passed; }
  // The bytes read from the file so far.
  uint64_t bytes_read() const { return consumed; }
  // Whether the data ended at a byte 26, and the offset of that byte.
  bool ended_at_26() const { return at_26; }
  uint64_t offset_of_26() const { return where_26; }
  // What follows the current position, to the end of the file (past a byte 26
  // too, the 26 itself not counted): its bytes, its lines, and whether they hold
  // only CRs and LFs. Reads the rest of the file, which then gives no more lines.
  void count_rest(uint64_t &bytes, uint64_t &lines, bool &blank);
  // The end of the data in the buffer: the sentinel LF, after every line's LF.
  const char *data_end() const { return buf + len; }
  // The offset in the file of the byte at p, a byte of the buffer.
  uint64_t offset_of(const char *p) const { return base + static_cast<uint64_t>(p - buf); }

  static constexpr size_t pad = 64;

private:
  void swap(linefile &o) noexcept;
  const char *more();
  bool refill();
  bool grow();
  void read_failed(int error);
  void invariants() const;
  void classify();
  bool clean_masked(const char *p, clean_numbers &c) const;

  payfile::input in;
  bool (*kernel)(const char *, clean_numbers &);
  char *buf = nullptr;
  // For a level whose per-line classification costs more than the block's: the
  // masks of buf, one bit a byte, five arrays (LF, digit, minus, space, CR) of
  // little-endian words one after another, so that 8 bytes from any byte's word
  // hold the masks of 57 or more bytes from it.
  unsigned char *mask_store = nullptr;
  bool classified = false; // whether the masks describe the data now in buf
  size_t cap = 0;          // usable bytes of buf; 1 + pad more are allocated behind them
  size_t pos = 0;          // start of the unread data
  size_t avail = 0;        // every line starting before avail is complete in buf
  size_t len = 0;          // end of the valid data; buf[len] is an LF once buf exists
  uint64_t base = 0;       // the file offset of buf[0]
  uint64_t consumed = 0;   // bytes read from the file
  uint64_t passed = 0;     // lines passed
  uint64_t where_26 = 0;
  uint64_t rest_bytes = 0, rest_lfs = 0; // read past a byte 26
  bool rest_blank = true, rest_lf = false;
  bool eof = false;
  bool at_26 = false;
  payfile::failure failed;
};

} // namespace payfile_internal

#endif
