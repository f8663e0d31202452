#include "linefile.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "check.h"
#include "clean_line.h"
#include "kernel.h"

#ifndef PAYFILE_BLOCK
#define PAYFILE_BLOCK 262144
#endif

namespace payfile_internal {

namespace {
// The size of a read, and of the buffer unless a line is longer: large enough
// that the per-block work vanishes beside the per-line work, small enough to stay
// in the second-level cache while its lines are parsed. A build setting, tiny in
// fuzzing builds so that every refill path is met.
constexpr size_t block = PAYFILE_BLOCK;
static_assert(block >= 1, "a read block holds at least one byte");
// The line kernel reads 64 bytes from a line's start and 8 from a number's.
static_assert(linefile::pad >= 64, "64 readable bytes follow every LF");

// The mask store: a word (8 bytes) a 64 bytes of a block and its sentinel, and
// room for the 8-byte read from the last word.
constexpr size_t mask_bytes = block / 8 + 16;

#if defined(PAYFILE_SIMD) && (defined(__SSE2__) || defined(_M_X64) || _M_IX86_FP == 2)
#define PAYFILE_BLOCK_MASKS 1
// Whether the level in use classifies a whole block at once: SSE2, for which a
// line's own classification would cost twice the block's.
bool block_masks() {
  static const bool on = active_level() == level::sse2;
  return on;
}
#endif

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

linefile::linefile() : kernel(active_kernel()) {}

linefile::~linefile() {
  std::free(buf);
  std::free(mask_store);
}

linefile::linefile(linefile &&other) noexcept : kernel(other.kernel) { swap(other); }

linefile &linefile::operator=(linefile &&other) noexcept {
  linefile gone(std::move(other));
  swap(gone);
  return *this;
}

void linefile::swap(linefile &o) noexcept {
  std::swap(in, o.in);
  std::swap(buf, o.buf);
  std::swap(mask_store, o.mask_store);
  std::swap(classified, o.classified);
  std::swap(cap, o.cap);
  std::swap(pos, o.pos);
  std::swap(avail, o.avail);
  std::swap(len, o.len);
  std::swap(base, o.base);
  std::swap(consumed, o.consumed);
  std::swap(passed, o.passed);
  std::swap(where_26, o.where_26);
  std::swap(rest_bytes, o.rest_bytes);
  std::swap(rest_lfs, o.rest_lfs);
  std::swap(rest_blank, o.rest_blank);
  std::swap(rest_lf, o.rest_lf);
  std::swap(eof, o.eof);
  std::swap(at_26, o.at_26);
  std::swap(failed, o.failed);
}

bool linefile::open(const std::string &name) {
  payfile::input nf;
  return !in.is_open() && nf.open(name) == 0 && open(std::move(nf));
}

bool linefile::open(payfile::input &&nf) {
  if (in.is_open() || !nf.is_open())
    return false;
  in = std::move(nf);
  pos = avail = len = 0;
  base = consumed = passed = where_26 = rest_bytes = rest_lfs = 0;
  rest_blank = true;
  rest_lf = false;
  eof = at_26 = false;
  failed = payfile::failure();
  return true;
}

void linefile::close() {
  in.close();
  pos = avail = len = 0;
  classified = false;
  // A buffer grown for one long line is not kept for the next file.
  if (cap > block) {
    std::free(buf);
    buf = nullptr;
    cap = 0;
  }
  if (buf != nullptr) {
    buf[0] = '\n';
    std::memset(buf + 1, 0, pad);
  }
}

void linefile::invariants() const {
  PAYFILE_CHECK(pos <= len + 1);
  PAYFILE_CHECK(avail <= len + 1 && len <= cap);
  PAYFILE_CHECK(buf == nullptr || buf[len] == '\n');
#if defined(PAYFILE_CHECKS) || !defined(NDEBUG)
  if (buf != nullptr)
    for (size_t i = 1; i <= pad; ++i)
      PAYFILE_CHECK(buf[len + i] == '\0');
#endif
}

const char *linefile::more() {
  if (!in.is_open() || failed)
    return nullptr;
  while (pos >= avail) {
    if (eof || !refill())
      return nullptr;
  }
  return buf + pos;
}

void linefile::read_failed(int error) {
  failed.cause = payfile::failure::read_error;
  failed.error = error;
  failed.line = passed + 1;
}

void linefile::fail_too_long(uint64_t line, uint64_t bytes) {
  failed.cause = payfile::failure::too_long;
  failed.line = line;
  failed.bytes = bytes;
  pos = avail = len;
}

// Makes room for a line that fills the whole buffer, by half its size so that a
// long line costs linear time. When that fails, the line is too long to hold:
// the rest of it is read (and dropped) only to tell its length.
bool linefile::grow() {
  const size_t grown = cap == 0 ? block : cap + (cap / 2 > 0 ? cap / 2 : 1);
  // A size that wraps around (a line of gigabytes on a 32-bit system) fails.
  void *nb = grown > cap && grown <= SIZE_MAX - 1 - pad && grown <= line_cap()
                 ? std::realloc(buf, grown + 1 + pad)
                 : nullptr;
  if (nb != nullptr) {
    buf = static_cast<char *>(nb);
    cap = grown;
    return true;
  }
  failed.cause = payfile::failure::too_long;
  failed.line = passed + 1;
  uint64_t length = len;
  // Read on to the line's end, but not for ever: a device of zeros has none.
  failed.more = true;
  while (cap > 0 && length - len < line_cap()) {
    int error = 0;
    const std::ptrdiff_t got = in.read(buf, cap, error);
    if (got <= 0) {
      failed.more = got < 0; // the end of the file ends the line
      break;
    }
    consumed += static_cast<uint64_t>(got);
    const void *lf = std::memchr(buf, '\n', static_cast<size_t>(got));
    const void *z =
        std::memchr(buf, 26,
                    lf == nullptr ? static_cast<size_t>(got)
                                  : static_cast<size_t>(static_cast<const char *>(lf) - buf));
    if (z != nullptr || lf != nullptr) {
      const char *stop = static_cast<const char *>(z != nullptr ? z : lf);
      length += static_cast<uint64_t>(stop - buf);
      // The CR of a CR LF belongs to the line end.
      if (z == nullptr && stop > buf && stop[-1] == '\r')
        --length;
      failed.more = false;
      break;
    }
    length += static_cast<uint64_t>(got);
  }
  failed.bytes = length;
  pos = avail = len = 0;
  if (buf != nullptr) {
    buf[0] = '\n';
    std::memset(buf + 1, 0, pad);
  }
  return false;
}

bool linefile::refill() {
  invariants();
  // The unfinished line moves to the front.
  if (pos > 0) {
    std::memmove(buf, buf + pos, len - pos);
    len -= pos;
    base += pos;
    pos = 0;
  }
  // No line at the front is complete until the read below says so: a failed
  // read leaves none to hand out.
  avail = 0;
  // Once a long line is gone, the buffer goes back to one block.
  if (cap > block && len < block / 2) {
    if (void *nb = std::realloc(buf, block + 1 + pad)) {
      buf = static_cast<char *>(nb);
      cap = block;
    }
  }
  if (len == cap && !grow())
    return false;
  const size_t old = len;
  int error = 0;
  std::ptrdiff_t got = in.read(buf + len, cap - len, error);
  if (got < 0) {
    // The lines already complete were handed out; the unfinished one is lost.
    read_failed(error);
    return false;
  }
  consumed += static_cast<uint64_t>(got);
  if (got == 0)
    eof = true;
  if (void *z = std::memchr(buf + len, 26, static_cast<size_t>(got))) {
    const auto at = static_cast<size_t>(static_cast<char *>(z) - (buf + len));
    where_26 = base + len + at;
    at_26 = eof = true;
    // The bytes read past the byte 26 are not data; count_rest tells of them.
    tally(static_cast<char *>(z) + 1, buf + len + got, rest_bytes, rest_lfs, rest_blank, rest_lf);
    got = static_cast<std::ptrdiff_t>(at);
  }
  len += static_cast<size_t>(got);
  // The sentinel LF, and defined bytes for the scanners that look past an LF.
  buf[len] = '\n';
  std::memset(buf + len + 1, 0, pad);
  classify();
  if (eof) {
    // A CR LF cut by byte 26 or the end of the file leaves the CR in the line.
    avail = len;
    invariants();
    return true;
  }
  // Lines up to the last LF are complete; [0, old) held no LF.
  size_t i = len;
  while (i > old && buf[i - 1] != '\n')
    --i;
  avail = i > old ? i : 0;
  invariants();
  return true;
}

void linefile::classify() {
  // Only a buffer of one block is classified, so that the masks never take more
  // than a fixed share of memory; lines of a grown buffer go to the kernel.
  classified = false;
#ifdef PAYFILE_BLOCK_MASKS
  if (cap != block || !block_masks())
    return;
  if (mask_store == nullptr &&
      (mask_store = static_cast<unsigned char *>(std::calloc(5, mask_bytes))) == nullptr)
    return;
  // The words up to the one holding the sentinel LF; the reads stay within the
  // pad behind it.
  sse2::classify_block(buf, (len + 64) / 64, mask_store, mask_bytes);
  classified = true;
#endif
}

bool linefile::clean_masked(const char *p, clean_numbers &c) const {
  const auto off = static_cast<size_t>(p - buf);
  const unsigned shift = off % 8;
  const unsigned char *bits = mask_store + off / 8;
  auto at = [shift](const unsigned char *b) {
    return load8(reinterpret_cast<const char *>(b)) >> shift;
  };
  const line_masks m{at(bits), at(bits + mask_bytes), at(bits + 2 * mask_bytes),
                     at(bits + 3 * mask_bytes), at(bits + 4 * mask_bytes)};
  return clean_from_masks(p, m, c);
}

void linefile::count_rest(uint64_t &bytes, uint64_t &lines, bool &blank) {
  uint64_t lfs = 0;
  bool lf = false;
  bytes = 0;
  blank = true;
  if (!in.is_open() || failed || buf == nullptr)
    return;
  if (pos < len)
    tally(buf + pos, buf + len, bytes, lfs, blank, lf);
  if (at_26) {
    bytes += rest_bytes;
    lfs += rest_lfs;
    blank = blank && rest_blank;
    if (rest_bytes > 0)
      lf = rest_lf;
  }
  pos = avail = len = 0;
  // The first byte 26 is not counted whether a block reached it or not: after an
  // empty line it is the one that would have ended the data.
  bool past_26 = at_26;
  while (cap > 0) {
    int error = 0;
    const std::ptrdiff_t got = in.read(buf, cap, error);
    if (got <= 0)
      break;
    consumed += static_cast<uint64_t>(got);
    const char *from = buf;
    if (!past_26) {
      if (const void *z = std::memchr(buf, 26, static_cast<size_t>(got))) {
        tally(buf, static_cast<const char *>(z), bytes, lfs, blank, lf);
        from = static_cast<const char *>(z) + 1;
        past_26 = true;
      }
    }
    tally(from, buf + got, bytes, lfs, blank, lf);
  }
  eof = true;
  buf[0] = '\n';
  std::memset(buf + 1, 0, pad);
  lines = lfs + (bytes > 0 && !lf ? 1 : 0);
}

} // namespace payfile_internal
