#include "payfile/linefile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#if defined(_WIN32) && defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "check.h"
#include "kernel.h"

#ifndef PAYFILE_BLOCK
#define PAYFILE_BLOCK 262144
#endif

namespace payfile_internal {

namespace {
// The least that is read past a range's end, for its last line.
constexpr uint64_t tail_read = 4096;
// The size of the buffer and of a read: large enough that the per-block work
// vanishes beside the per-line work, small enough to stay in the second-level
// cache while its lines are scanned. A build setting, tiny in fuzzing builds so
// that every refill path and the segments of long lines are met.
constexpr size_t block = PAYFILE_BLOCK;
// A segment holds at least one byte besides a CR kept back for the next read.
static_assert(block >= 2, "a read block holds at least two bytes");
// The line kernel reads 64 bytes from a line's start and 8 from a number's.
static_assert(linefile::pad >= 64, "64 readable bytes follow every LF");

// The first byte 26 of [p, p + n), or nullptr: the search that every block of
// the input goes through. The Windows C library's memchr takes a byte at a
// time, so there the search is SSE2's, sixteen bytes a step; elsewhere the C
// library's own is the faster.
const char *find_26(const char *p, size_t n) {
#if defined(_WIN32) && defined(__SSE2__)
  const __m128i z = _mm_set1_epi8(26);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    if (const int m = _mm_movemask_epi8(_mm_cmpeq_epi8(v, z)))
      return p + i + static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(m)));
  }
  for (; i < n; ++i)
    if (p[i] == 26)
      return p + i;
  return nullptr;
#else
  return static_cast<const char *>(std::memchr(p, 26, n));
#endif
}

// Counts the bytes and LFs of [p, e), whether they are only CRs and LFs, and
// whether the last one is an LF.
void tally(const char *p, const char *e, uint64_t &bytes, uint64_t &lfs, bool &blank, bool &lf) {
  if (p >= e)
    return;
  bytes += static_cast<uint64_t>(e - p);
  lf = e[-1] == '\n';
  for (; p < e; ++p) {
    lfs += *p == '\n' ? 1 : 0;
    blank = blank && (*p == '\n' || *p == '\r');
  }
}
} // namespace

linefile::linefile() : linefile(active()) {}

linefile::linefile(const level_row &level) : lv(&level), kernel(level.kernel) {
  PAYFILE_CHECK(kernel != nullptr);
}

linefile::~linefile() { std::free(buf); }

linefile::linefile(linefile &&other) noexcept : lv(other.lv), kernel(other.kernel) { swap(other); }

linefile &linefile::operator=(linefile &&other) noexcept {
  linefile gone(std::move(other));
  swap(gone);
  return *this;
}

void linefile::swap(linefile &o) noexcept {
  std::swap(own, o.own);
  std::swap(lv, o.lv);
  std::swap(kernel, o.kernel);
  // A pointer to the own input follows it to its new place.
  const payfile::input *mine = src == &own ? &o.own : src;
  const payfile::input *theirs = o.src == &o.own ? &own : o.src;
  src = theirs;
  o.src = mine;
  std::swap(buf, o.buf);
  std::swap(pos, o.pos);
  std::swap(avail, o.avail);
  std::swap(len, o.len);
  std::swap(base, o.base);
  std::swap(to, o.to);
  std::swap(first, o.first);
  std::swap(counter, o.counter);
  std::swap(limit, o.limit);
  std::swap(passed, o.passed);
  std::swap(where_26, o.where_26);
  std::swap(long_count, o.long_count);
  std::swap(eof, o.eof);
  std::swap(drained, o.drained);
  std::swap(at_26, o.at_26);
  std::swap(after_26, o.after_26);
  std::swap(in_long, o.in_long);
  std::swap(long_over, o.long_over);
  std::swap(to_end, o.to_end);
  std::swap(failed, o.failed);
}

void linefile::reset() {
  pos = avail = len = 0;
  base = passed = where_26 = long_count = first = 0;
  counter = nullptr;
  to = UINT64_MAX;
  limit = src != nullptr && src->seekable() ? src->size() : UINT64_MAX;
  to_end = false;
  eof = drained = at_26 = after_26 = in_long = long_over = false;
  failed = payfile::failure();
  if (buf != nullptr) {
    buf[0] = '\n';
    std::memset(buf + 1, 0, pad);
  }
}

bool linefile::reserve() {
  if (buf == nullptr) {
    buf = static_cast<char *>(std::malloc(block + 1 + pad));
    if (buf == nullptr)
      return false;
    buf[0] = '\n';
    std::memset(buf + 1, 0, pad);
  }
  return true;
}

bool linefile::open(const std::string &name) {
  payfile::input nf;
  return src == nullptr && nf.open(name) == 0 && open(std::move(nf));
}

bool linefile::open(payfile::input &&nf) {
  if (src != nullptr || !nf.is_open() || !reserve())
    return false;
  own = std::move(nf);
  src = &own;
  reset();
  return true;
}

bool linefile::open(const payfile::input &in, uint64_t from, uint64_t upto, bool at_line) {
  if (src != nullptr || !in.seekable() || !reserve())
    return false;
  src = &in;
  reset();
  to = upto;
  base = from;
  first = from;
  // The line that from - 1 is part of belongs to the range before.
  if (from > 0 && !at_line) {
    base = from - 1;
    if (!skip_to_line())
      pos = avail = len = 0, to = 0;
  }
  return true;
}

bool linefile::open_to_end(const payfile::input &in) {
  if (!open(in, 0, UINT64_MAX, true))
    return false;
  limit = UINT64_MAX;
  to_end = true;
  return true;
}

void linefile::close() {
  own.close();
  src = nullptr;
  reset();
}

void linefile::fail_too_long(uint64_t line, uint64_t bytes, bool more) {
  failed = payfile::failure();
  failed.cause = payfile::failure::too_long;
  failed.line = line;
  failed.bytes = bytes;
  failed.more = more;
  pos = avail = len;
  eof = true;
  in_long = false;
}

// Reads what follows buf[len) into the rest of the buffer, once: the data ends
// at a byte 26, at the end of the input, or at a regular file's size at the
// open; a read error, and a regular file that ends before that size, fail.
bool linefile::fetch() {
  if (eof)
    return true;
  const size_t room = block - len;
  const uint64_t at = base + len;
  int error = 0;
  std::ptrdiff_t got = 0;
  if (src->seekable()) {
    uint64_t left = limit > at ? limit - at : 0;
    // Past the range's end only its last line is wanted: a little is read at a
    // time, twice as much as the line goes on, rather than a block of the next
    // range's lines.
    if (to != UINT64_MAX && at + 1 >= to)
      left = std::min<uint64_t>(left, std::max<uint64_t>(tail_read, at + 1 - to));
    const size_t n = left < room ? static_cast<size_t>(left) : room;
    if (n > 0) {
      got = src->read_at(buf + len, n, at, error);
      if (got == 0 && !to_end) {
        failed.cause = payfile::failure::shrank;
        failed.line = passed + 1;
        // Where it ends now: a range further on may have met the end first.
        failed.bytes = std::min(at, src->size_now());
      }
    }
  } else {
    got = own.read(buf + len, room, error);
  }
  if (got < 0) {
    failed.cause = payfile::failure::read_error;
    failed.error = error;
    failed.line = passed + 1;
  }
  if (failed) {
    eof = drained = true;
    return false;
  }
  if (counter != nullptr) {
    // A range's bytes once: not the byte before it read to find its first
    // line, nor those after it read for its last.
    const uint64_t b = std::max(at, first), e = std::min(at + static_cast<uint64_t>(got), to);
    if (e > b)
      counter->fetch_add(e - b, std::memory_order_relaxed);
  }
  if (got == 0)
    eof = drained = true;
  if (const char *z = find_26(buf + len, static_cast<size_t>(got))) {
    const auto cut = static_cast<size_t>(z - (buf + len));
    where_26 = at + cut;
    at_26 = eof = true;
    for (const char *q = z + 1; q < buf + len + got; ++q)
      after_26 = after_26 || (*q != '\r' && *q != '\n');
    got = static_cast<std::ptrdiff_t>(cut);
  }
  len += static_cast<size_t>(got);
  // The sentinel LF, and defined bytes for the scanners that look past an LF.
  buf[len] = '\n';
  std::memset(buf + len + 1, 0, pad);
  return true;
}

// Sets avail past the last complete line; [pos, from) is known to hold no LF.
void linefile::lines_complete(size_t from) {
  if (eof) {
    // A CR LF cut by byte 26 or the end of the data leaves the CR in the line.
    avail = len;
  } else {
    size_t i = len;
    while (i > from && buf[i - 1] != '\n')
      --i;
    avail = i > from ? i : pos;
  }
  // Lines that start at `to` or later belong to the next range.
  if (to <= base)
    avail = 0;
  else if (to - base < avail)
    avail = static_cast<size_t>(to - base);
}

// Goes past the bytes up to the first LF from buf[0] on, which must come before
// `to`: false when none does, so that no line starts in the range.
bool linefile::skip_to_line() {
  for (;;) {
    if (!fetch())
      return false;
    const uint64_t before = to - 1 - base; // bytes that may hold the LF
    const size_t n = before < len ? static_cast<size_t>(before) : len;
    if (const void *lf = std::memchr(buf, '\n', n)) {
      pos = static_cast<size_t>(static_cast<const char *>(lf) - buf) + 1;
      lines_complete(pos);
      return true;
    }
    if (eof || n < len)
      return false;
    base += len;
    len = 0;
  }
}

const char *linefile::more() {
  for (;;) {
    if (src == nullptr || failed || in_long || base + pos >= to)
      return nullptr;
    if (pos < avail)
      return buf + pos;
    if (eof)
      return nullptr;
    if (!refill())
      return nullptr;
  }
}

bool linefile::refill() {
  PAYFILE_CHECK(pos <= len && len <= block && buf[len] == '\n');
  // The unfinished line moves to the front.
  if (pos > 0) {
    std::memmove(buf, buf + pos, len - pos);
    len -= pos;
    base += pos;
    pos = 0;
  }
  avail = 0;
  if (len == block && base < to) {
    in_long = true;
    long_over = false;
    long_count = 0;
    return true;
  }
  const size_t old = len;
  if (!fetch())
    return false;
  lines_complete(old);
  if (avail == 0 && !eof && len == block && base < to) {
    in_long = true;
    long_over = false;
    long_count = 0;
  }
  return true;
}

bool linefile::segment(const char *&b, const char *&e) {
  if (!in_long)
    return false;
  if (long_over) {
    in_long = long_over = false;
    ++passed;
    // The lines after the long one, as a refill would leave them.
    lines_complete(pos);
    return false;
  }
  for (;;) {
    if (const void *lf = std::memchr(buf + pos, '\n', len - pos)) {
      b = buf + pos;
      e = static_cast<const char *>(lf);
      // The CR of a CR LF belongs to the line end.
      if (e > b && e[-1] == '\r')
        --e;
      pos = static_cast<size_t>(static_cast<const char *>(lf) - buf) + 1;
      long_over = true;
      break;
    }
    if (eof) {
      if (failed) {
        in_long = false;
        return false;
      }
      b = buf + pos;
      e = buf + len;
      pos = len + 1; // past the sentinel LF, as for a whole last line
      long_over = true;
      break;
    }
    // All but a CR at the end, which may be the start of a CR LF.
    size_t n = len - pos;
    if (n > 0 && buf[len - 1] == '\r')
      --n;
    if (n > 0) {
      b = buf + pos;
      e = b + n;
      pos += n;
      break;
    }
    std::memmove(buf, buf + pos, len - pos);
    base += pos;
    len -= pos;
    pos = 0;
    if (!fetch()) {
      in_long = false;
      return false;
    }
  }
  long_count += static_cast<uint64_t>(e - b);
  return true;
}

bool linefile::rest_seen() {
  if (after_26)
    return true;
  for (size_t i = pos; i < len; ++i)
    if (buf[i] != '\r' && buf[i] != '\n')
      return true;
  // A read ends anywhere (at the buffer's end, a decoder's output, a pipe's
  // write), the end of the data too: what follows it is read on for, but not
  // from a terminal, where a user types it. The ranges of a regular file are
  // counted by count_rest instead.
  if (src != &own || drained || own.terminal())
    return false;
  bool skip_26 = !at_26; // the byte 26 that would have ended the data
  bool seen = false;
  // A regular file is read at offsets, from the byte after the 26 that cut
  // the last read, or where the reads ended.
  uint64_t at = at_26 ? where_26 + 1 : base + len;
  base += len;
  pos = avail = len = 0;
  eof = true;
  for (uint64_t read = 0; !seen;) {
    if (read >= look_past) {
      seen = true;
      break;
    }
    int error = 0;
    std::ptrdiff_t got = 0;
    if (own.seekable()) {
      const uint64_t left = limit > at ? limit - at : 0;
      if (left > 0)
        got = own.read_at(buf, static_cast<size_t>(std::min<uint64_t>(left, block)), at, error);
    } else {
      got = own.read(buf, block, error);
    }
    if (got <= 0) {
      drained = true;
      break;
    }
    at += static_cast<uint64_t>(got);
    read += static_cast<uint64_t>(got);
    for (const char *p = buf, *e = buf + got; p < e && !seen; ++p) {
      if (*p == 26 && skip_26)
        skip_26 = false;
      else
        seen = *p != '\r' && *p != '\n';
    }
  }
  buf[0] = '\n';
  std::memset(buf + 1, 0, pad);
  return seen;
}

void linefile::count_rest(const payfile::input &in, uint64_t from, uint64_t end, bool skip_26,
                          uint64_t &bytes, uint64_t &lines, bool &blank) {
  bytes = lines = 0;
  blank = true;
  uint64_t lfs = 0;
  bool lf = false;
  char chunk[1 << 14];
  for (uint64_t at = from; at < end;) {
    int error = 0;
    const uint64_t left = end - at;
    const std::ptrdiff_t got = in.read_at(
        chunk, left < sizeof chunk ? static_cast<size_t>(left) : sizeof chunk, at, error);
    if (got <= 0)
      break;
    const char *p = chunk;
    const char *e = chunk + got;
    if (skip_26) {
      if (const char *z = find_26(p, static_cast<size_t>(got))) {
        tally(p, static_cast<const char *>(z), bytes, lfs, blank, lf);
        p = static_cast<const char *>(z) + 1;
        skip_26 = false;
      }
    }
    tally(p, e, bytes, lfs, blank, lf);
    at += static_cast<uint64_t>(got);
  }
  lines = lfs + (bytes > 0 && !lf ? 1 : 0);
}

} // namespace payfile_internal
