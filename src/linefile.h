#ifndef PAYFILE_LINEFILE_H
#define PAYFILE_LINEFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

using namespace std;

// Bit masks over 64 bytes of a payment file, bit i for the i-th byte: LF, decimal
// digit, minus sign, and known (a digit, a minus, white space or LF). The reader
// classifies every block once and looks up a line's masks by its start.
struct bytemasks {
  uint64_t lf = 0, digit = 0, minus = 0, known = 0;
};

// A payment file read in large blocks, its lines handed out in place under the
// text-mode line rules: a line ends at LF, a CR directly before the LF belongs to
// the line end, byte 26 ends the data (the line it interrupts ends there), a last
// line without LF is a line. Every other byte, NUL included, belongs to the line.
//
// A caller takes a line's start from line(), scans it up to its LF (scanning never
// needs a bounds check: every line in the buffer ends in an LF, a sentinel one
// after a last line without it, and pad readable bytes follow it), then passes
// that LF to next(). The buffer grows only for a line longer than a block, so
// memory is bounded by the longest line. Nothing here throws: running out of
// memory while reading is a read failure.
class linefile {
public:
  linefile() = default;
  linefile(const linefile &) = delete;
  linefile &operator=(const linefile &) = delete;
  // Moving hands the open file and its buffer over; the source is left closed.
  linefile(linefile &&other) noexcept;
  linefile &operator=(linefile &&other) noexcept;
  ~linefile();

  // Opens `name` for reading in text mode. False when it cannot be opened, names a
  // directory or holds a NUL byte, or when a file is already open; the object is
  // then unchanged.
  bool open(const string &name);

  // Closes the file. Closing a closed linefile only marks it failed, until the
  // next open.
  void close();

  // The start of the next line, wholly in the buffer with its LF; nullptr at the
  // end of the data, after a read failure, or while no file is open, and so on
  // every later call.
  const char *line() { return pos < avail ? buf + pos : more(); }

  // Whether the line starting at `p` holds no byte: an LF at once, or a CR and
  // then the line's LF.
  bool empty(const char *p) const {
    return *p == '\n' || (fold_crlf && *p == '\r' && p + 1 < buf + len && p[1] == '\n');
  }

  // The LF that ends the line in which `p` lies.
  const char *end_of(const char *p) const {
    return static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(buf + len + 1 - p)));
  }

  // The masks of the bytes from p, a line's start: of at least 57 bytes, the
  // bits above them 0. False when the data in the buffer was not classified (a
  // buffer grown for a long line).
  bool masks_at(const char *p, bytemasks &m) const {
    if (!classified)
      return false;
    const auto off = static_cast<size_t>(p - buf);
    const unsigned shift = off % 8;
    auto at = [shift](const unsigned char *bits) {
      uint64_t v;
      memcpy(&v, bits, 8);
      return v >> shift;
    };
    const unsigned char *bits = mask_store + off / 8;
    m.lf = at(bits);
    m.digit = at(bits + mask_bytes);
    m.minus = at(bits + 2 * mask_bytes);
    m.known = at(bits + 3 * mask_bytes);
    return true;
  }

  // Goes past the current line, whose LF is at `lf`.
  void next(const char *lf) { pos = static_cast<size_t>(lf - buf) + 1; }

  static constexpr size_t pad = 64;

  // The size of a read, and of the buffer unless a line is longer: large enough
  // that the per-block work vanishes beside the per-line work, small enough to
  // stay in the second-level cache while its lines are parsed.
  static constexpr size_t block = size_t(1) << 18;
  static constexpr size_t mask_bytes = block / 8 + 16;

  // On Windows the C runtime's text mode has already folded CR LF to LF and
  // stopped at byte 26. Folding once more would be wrong: the bytes CR CR LF
  // arrive as CR LF, a line holding one CR, which must not become empty.
#ifdef _WIN32
  static constexpr bool fold_crlf = false;
#else
  static constexpr bool fold_crlf = true;
#endif

private:
  void swap(linefile &o) noexcept;
  const char *more();
  bool refill();
  void classify();

  FILE *f = nullptr;
  char *buf = nullptr;
  // The masks of buf, one bit a byte, for a buffer of one block; little-endian
  // bit arrays, so that 8 bytes from any byte hold the masks of 57 or more bytes.
  // The four arrays lie one after another: LF, digit, minus, known. Each holds the
  // words up to the one with the sentinel LF, and room for the 8-byte reads from
  // the last of them.
  unsigned char *mask_store = nullptr;
  bool classified = false; // whether the masks describe the data now in buf
  size_t cap = 0;          // usable bytes of buf; 1 + pad more are allocated behind them
  size_t pos = 0;          // start of the unread data
  size_t avail = 0;        // every line starting before avail is complete in buf
  size_t len = 0;          // end of the valid data; buf[len] is always an LF
  bool eof = false;
  bool failed = false;
};

#endif
