#ifndef PAYFILE_PAYFILE_LINEFILE_H
#define PAYFILE_PAYFILE_LINEFILE_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "failure.h"
#include "input.h"

namespace payfile_internal {

struct clean_numbers;
struct level_row;

// The one source of a payment file's lines: the bytes of an input, read in
// blocks into one buffer of a fixed size, handed out as lines in place under the
// text-mode line rules. A line ends at LF, and a CR directly before the LF
// belongs to the line end; byte 26 ends the data (the line it interrupts ends
// there); a last line without LF is a line. Every other byte, NUL included,
// belongs to the line. A regular file's data is its bytes up to its size at the
// open: bytes appended later are not read, and fewer bytes there is a failure
// (unless it is read to its end, open_to_end).
//
// It reads either the whole input, forward, or the lines that start in a range
// [from, to) of a regular file, at their offsets, the last of them read past
// `to` to its end: the ranges of a file, each read so, give its lines once.
//
// A caller takes a line's start from line(), scans it up to its LF (scanning
// needs no bounds check: every line in the buffer ends in an LF, a sentinel one
// after a last line without it, and `pad` readable bytes follow every LF), takes
// its text up to text_end(), then passes that LF to next(). A line that does not
// fit in the buffer is handed out in segments instead (long_line(), segment()),
// so memory never depends on the input. A CR before the sentinel is no CR LF: it
// stays in the line, whether the line is whole or in segments, wherever the
// reads ended. Nothing here throws: a failure is kept as failure() and ends the
// data.
class linefile {
public:
  // Reads with the kernels of the level in use (scan/kernel.h's active()), or
  // of `level`, which lives as long as the program.
  linefile();
  explicit linefile(const level_row &level);
  linefile(const linefile &) = delete;
  linefile &operator=(const linefile &) = delete;
  // Moving hands the open input and the buffer over; the source is left closed.
  linefile(linefile &&other) noexcept;
  linefile &operator=(linefile &&other) noexcept;
  ~linefile();

  // Opens `name` and reads all of it; false when it cannot be opened (see
  // payfile::input::open) or an input is already open, the object then unchanged.
  bool open(const std::string &name);
  // Reads all of an input opened elsewhere, which it then owns; false when an
  // input is already open or `in` is not open.
  bool open(payfile::input &&in);
  // Reads the lines that start in [from, to) of `in`, a regular file that stays
  // the caller's and open while this reads; `at_line` when a line is known to
  // start at `from` (else the first line starts after the first LF from
  // from - 1 on). False when the buffer cannot be had or an input is open.
  bool open(const payfile::input &in, std::uint64_t from, std::uint64_t to, bool at_line);

  // Reads all of `in`, a regular file that stays the caller's and open while
  // this reads, at offsets from its start to where the reads end: its size is
  // only a hint (procfs tells 0 for a file with lines, sysfs a page for a few
  // bytes), so that bytes past it are read and fewer are no failure. False as
  // for a range.
  bool open_to_end(const payfile::input &in);

  // Closes the input (one opened elsewhere is only let go). Closing a closed
  // linefile only marks it failed, until the next open.
  void close();

  // The start of the next line, wholly in the buffer with its LF; nullptr at the
  // end of the data or of the range, after a failure, while nothing is open, and
  // when the next line is a long one.
  const char *line() { return pos < avail ? buf + pos : more(); }

  // Whether the next line() would wait for an input read forward that has no
  // bytes ready (a pipe or terminal whose writer is slow): a caller that passes
  // its results on as they come does so then.
  bool would_wait() const {
    return pos >= avail && !eof && !in_long && src == &own && !own.ready();
  }

  // Adds the bytes of the range read to `*c`, those the open read and then the
  // rest as they are read, until the next open (c may be null). Called after
  // the open.
  void count_into(std::atomic<std::uint64_t> *c) {
    counter = c;
    const std::uint64_t e = std::min(base + len, to);
    if (c != nullptr && e > first)
      c->fetch_add(e - first, std::memory_order_relaxed);
  }

  // Whether line() gave nullptr for a line that does not fit in the buffer.
  bool long_line() const { return in_long; }
  // The next bytes of that line, its line end excluded: true with [b, e) (maybe
  // empty), until the line is over; false then, the reader standing after the
  // line (or, after a failure, at the end). long_bytes() counts what was handed.
  bool segment(const char *&b, const char *&e);
  std::uint64_t long_bytes() const { return long_count; }

  // Whether the line starting at `p` holds no byte: an LF at once, or a CR and
  // then the line's LF. A CR before the sentinel LF of a last line stays in the
  // line.
  bool empty(const char *p) const {
    return *p == '\n' || (*p == '\r' && p[1] == '\n' && p + 1 < buf + len);
  }

  // The LF that ends the line in which `p` lies.
  const char *end_of(const char *p) const {
    return static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(buf + len + 1 - p)));
  }

  // The end of the text of the line at p whose LF is `lf` (end_of): before the
  // CR of a CR LF, which belongs to the line end; a CR before the sentinel LF
  // of a last line without LF ends no line and stays in the text.
  const char *text_end(const char *p, const char *lf) const {
    return lf > p && lf[-1] == '\r' && lf != buf + len ? lf - 1 : lf;
  }

  // The numbers of the line at p (a line() start) when it is clean (see
  // kernel.h), by the level's line kernel. A last line without LF that ends in
  // a CR is not clean: the kernels take any CR before an LF, the sentinel's too,
  // for a line end, and that CR stays in the line.
  bool clean(const char *p, clean_numbers &c) const {
    return kernel(p, c) &&
           !(cr_at_end() && std::memchr(p, '\n', static_cast<size_t>(buf + len - p)) == nullptr);
  }

  // The level it reads with, for the scan's block kernel.
  const level_row &level() const { return *lv; }

  // The end of the stretch of whole lines from `p`, the current line's start,
  // that are in the buffer and in the range: right after an LF (the sentinel
  // one, for a last line without it that does not end in a CR, which the block
  // kernels would take for a CR LF), with `pad` readable bytes behind; p itself
  // when the current line is the last one that starts in the range.
  const char *whole_end(const char *p) const {
    const bool last = eof && avail == len && !cr_at_end();
    const char *e = last ? buf + len + 1 : buf + avail;
    while (e > p && e[-1] != '\n')
      --e;
    return e;
  }
  // Goes past `n` lines, to the one that starts at q.
  void pass(const char *q, std::uint64_t n) {
    pos = static_cast<size_t>(q - buf);
    passed += n;
  }

  // Goes past the current line, whose LF is at `lf`.
  void next(const char *lf) {
    pos = static_cast<size_t>(lf - buf) + 1;
    ++passed;
  }

  // Ends the data with a failure of the caller's: the line `line` is too long to
  // hold (`bytes`, `more` when it goes on).
  void fail_too_long(std::uint64_t line, std::uint64_t bytes, bool more);

  const payfile::failure &failure() const { return failed; }
  // The lines passed so far.
  std::uint64_t lines() const { return passed; }
  // Whether the data ended at a byte 26, and the offset of that byte.
  bool ended_at_26() const { return at_26; }
  std::uint64_t offset_of_26() const { return where_26; }
  // The offset in the input of the byte at p, a byte of the buffer.
  std::uint64_t offset_of(const char *p) const {
    return base + static_cast<std::uint64_t>(p - buf);
  }
  // The offset of the current position: the start of the next line.
  std::uint64_t offset() const { return base + pos; }
  // Whether a line starting at `offset` would be one of the range's.
  bool in_range(std::uint64_t offset) const { return offset < to; }
  // Whether bytes other than CR and LF follow the current position, the end of
  // the data (a first byte 26 after an empty line not counted, as count_rest
  // counts): an input read forward is read on until one comes, its end, a read
  // error or `look_past` bytes, which are taken for a byte that would be data.
  // A terminal is not read on. The reader is at its end afterwards.
  bool rest_seen();

  // What follows `from` up to `end` (the size at the open, or UINT64_MAX for
  // where the reads end), in a regular file: its bytes, its lines and whether
  // they hold only CRs and LFs. With
  // `skip_26` the first byte 26 is not counted (the one that would have ended
  // the data). Reads in blocks of its own; a read error ends the count.
  static void count_rest(const payfile::input &in, std::uint64_t from, std::uint64_t end,
                         bool skip_26, std::uint64_t &bytes, std::uint64_t &lines, bool &blank);

  static constexpr size_t pad = 64;
  // The most bytes of CRs and LFs read past the end of the data by rest_seen:
  // a producer of empty lines without end is not waited on for ever.
  static constexpr std::uint64_t look_past = std::uint64_t(1) << 20;

private:
  // Whether the data ended in a CR, which then ends its last line, one without LF.
  bool cr_at_end() const { return eof && len > 0 && buf[len - 1] == '\r'; }

  void swap(linefile &o) noexcept;
  void reset();
  bool reserve();
  const char *more();
  bool refill();
  bool fetch();
  void lines_complete(size_t from);
  bool skip_to_line();

  payfile::input own;                  // the input, when this linefile owns it
  const payfile::input *src = nullptr; // what is read: &own, or a caller's input
  const level_row *lv;
  bool (*kernel)(const char *, clean_numbers &); // lv's line kernel
  char *buf = nullptr;
  size_t pos = 0;           // start of the unread data
  size_t avail = 0;         // lines starting before avail are complete and in the range
  size_t len = 0;           // end of the valid data; buf[len] is an LF once buf exists
  std::uint64_t base = 0;   // the input offset of buf[0]
  std::uint64_t to = 0;     // lines starting at this offset or later are not handed out
  std::uint64_t first = 0;  // the range's first offset
  std::uint64_t limit = 0;  // a regular file's size at the open: its data ends there
  std::uint64_t passed = 0; // lines passed
  std::uint64_t where_26 = 0;
  std::uint64_t long_count = 0; // bytes of the long line handed out
  bool eof = false;             // nothing more to read: the end, a byte 26 or a failure
  bool drained = false;         // the input itself ended or failed: nothing follows
  bool at_26 = false;
  bool after_26 = false;  // bytes other than CR and LF read past the byte 26
  bool in_long = false;   // a long line is being handed out in segments
  bool long_over = false; // its last segment was handed out
  bool to_end = false;    // a regular file read to where the reads end (open_to_end)
  payfile::failure failed;
  std::atomic<std::uint64_t> *counter = nullptr; // of the range's bytes read
};

} // namespace payfile_internal

#endif
