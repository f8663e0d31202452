// gzip (RFC 1952): members one after another, as `cat a.gz b.gz` makes, each
// checked by its CRC-32 and length; zero bytes after the last are padding,
// which gzip lets be too. The inflate is ISA-L's where the build has it, else
// zlib's (gzip.h); PAYFILE_GZIP=zlib forces zlib's where both are built.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gzip.h"

namespace payfile_codec {
namespace {

// 1F 8B.
bool gzip_magic(const u8 *b, std::size_t n) {
  return (n < 1 || b[0] == 0x1F) && (n < 2 || b[1] == 0x8B);
}

// The same words whichever inflate found it.
const char *words(inflater::result r) {
  switch (r) {
  case inflater::bad_header:
    return "invalid header";
  case inflater::data_check:
    return "incorrect data check";
  case inflater::length_check:
    return "incorrect length check";
  default:
    return "invalid deflate data";
  }
}

class gzip_decoder : public decoder {
public:
  explicit gzip_decoder(std::unique_ptr<inflater> i) : decoder("gzip"), inf(std::move(i)) {}

protected:
  std::size_t fill(char *p, std::size_t n) override {
    if (!started) {
      started = true;
      if (after)
        state = between;
      if (!inf->start()) {
        fail_memory();
        return 0;
      }
    }
    std::size_t made = 0;
    while (made < n && state != over && !failed()) {
      if (state == between) {
        next_member();
        continue;
      }
      int error = 0;
      if (!raw.want(1, error)) {
        fail_read(error);
        break;
      }
      // At the end of the input the inflate may still hold text that did not
      // fit before; without any the member is cut.
      std::size_t taken = 0, out = 0;
      const inflater::result r =
          inf->step(raw.at(), raw.ready(), taken, reinterpret_cast<u8 *>(p) + made, n - made, out);
      raw.take(taken);
      made += out;
      if (r == inflater::more && raw.ended() && raw.ready() == 0 && out == 0)
        fail_cut();
      else if (r == inflater::member_end)
        state = one || raw.offset() >= stop ? over : between;
      else if (r == inflater::no_memory)
        fail_memory();
      else if (r != inflater::more)
        fail_corrupt(words(r));
    }
    return made;
  }

private:
  // After a member: another one, zero bytes to the end, or bytes that are
  // not gzip.
  void next_member() {
    int error = 0;
    if (!raw.want(2, error)) {
      fail_read(error);
      return;
    }
    if (raw.ready() == 0) {
      state = over;
      return;
    }
    if (gzip_magic(raw.at(), std::min<std::size_t>(raw.ready(), 2))) {
      inf->reset();
      state = member; // a magic cut short is a member cut short
      return;
    }
    trailing(true);
    state = over;
  }

  std::unique_ptr<inflater> inf;
  bool started = false;
  enum { member, between, over } state = member;
};

#ifdef PAYFILE_CODEC_ZLIB
// ISA-L's where built, unless PAYFILE_GZIP=zlib asks for zlib's.
bool isal() {
#ifdef PAYFILE_CODEC_ISAL
  const char *force = std::getenv("PAYFILE_GZIP");
  return force == nullptr || std::strcmp(force, "zlib") != 0;
#else
  return false;
#endif
}

const char *in_use() { return isal() ? "libisal" : "zlib"; }

std::unique_ptr<decoder> make_gzip() {
#ifdef PAYFILE_CODEC_ISAL
  if (isal())
    return std::make_unique<gzip_decoder>(isal_inflater());
#endif
  return std::make_unique<gzip_decoder>(zlib_inflater());
}

// Whether the n bytes at b begin a member's header as gzip writes it: the
// magic, deflate, no reserved flag.
bool member_header(const u8 *b, std::size_t n) {
  return n >= 4 && b[0] == 0x1F && b[1] == 0x8B && b[2] == 8 && (b[3] & 0xE0) == 0;
}

// Whether a member may start at `at`: its first 64 KiB decode to 16 KiB of
// text, or to a member's end, or without a fault up to where they stop. What
// passes is still a guess, which the decoding from the member before verifies.
bool decodes_from(const payfile::input &in, std::uint64_t at, std::vector<char> &buf) {
  buf.resize(std::size_t(1) << 16);
  int error = 0;
  const std::ptrdiff_t got = in.read_at(buf.data(), buf.size(), at, error);
  if (got <= 0)
    return false;
  std::unique_ptr<decoder> d = make_gzip();
  d->one = true;
  d->raw.over(buf.data(), static_cast<std::size_t>(got));
  char text[4096];
  std::size_t made = 0;
  while (made < (std::size_t(1) << 14)) {
    const std::ptrdiff_t r = d->read(text, sizeof text, error);
    if (r == 0)
      return true;
    if (r < 0)
      return d->raw.offset() == static_cast<std::uint64_t>(got); // cut where the bytes stop
    made += static_cast<std::size_t>(r);
  }
  return true;
}

// BGZF (bgzip) records a member's size, less one, in the subfield BC of the
// extra field; another member's end is the start of the next one found.
std::uint64_t gzip_member_end(const payfile::input &in, std::uint64_t at, std::uint64_t &window) {
  window = std::uint64_t(1) << 15;
  const std::uint64_t size = in.size();
  u8 h[64];
  int error = 0;
  const std::ptrdiff_t got = in.read_at(reinterpret_cast<char *>(h), sizeof h, at, error);
  if (got < 18 || !member_header(h, static_cast<std::size_t>(got)))
    return 0;
  if ((h[3] & 4) != 0) {
    const std::size_t xlen = h[10] | std::size_t(h[11]) << 8;
    for (std::size_t i = 12;
         i + 4 <= std::min<std::size_t>(12 + xlen, static_cast<std::size_t>(got));) {
      const std::size_t len = h[i + 2] | std::size_t(h[i + 3]) << 8;
      if (h[i] == 'B' && h[i + 1] == 'C' && len == 2 && i + 6 <= static_cast<std::size_t>(got))
        return at + (h[i + 4] | std::uint64_t(h[i + 5]) << 8) + 1;
      i += 4 + len;
    }
  }
  // The shortest member: a header, an empty block and the trailer.
  std::vector<char> chunk(std::size_t(1) << 20), trial;
  for (std::uint64_t from = at + 20; from < size;) {
    const std::ptrdiff_t n = in.read_at(chunk.data(), chunk.size(), from, error);
    if (n < 4)
      break;
    const u8 *b = reinterpret_cast<const u8 *>(chunk.data());
    // A header cut by the chunk's end is read again at the next one's start.
    const std::size_t last = static_cast<std::size_t>(n) - 3;
    for (std::size_t i = 0; i < last; ++i) {
      const u8 *q = static_cast<const u8 *>(std::memchr(b + i, 0x1F, last - i));
      if (q == nullptr)
        break;
      i = static_cast<std::size_t>(q - b);
      if (member_header(q, static_cast<std::size_t>(n) - i) && decodes_from(in, from + i, trial))
        return from + i;
    }
    from += last;
  }
  return size;
}
#endif

} // namespace

#ifdef PAYFILE_CODEC_ZLIB
extern const codec gzip_codec = {"gzip", "a gzip file", 2,      gzip_magic,     make_gzip,
                                 "zlib", nullptr,       in_use, gzip_member_end};
#else
extern const codec gzip_codec = {"gzip", "a gzip file", 2, gzip_magic, nullptr, "zlib", nullptr};
#endif

} // namespace payfile_codec
