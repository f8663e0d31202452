// xz (.xz): streams one after another, each checked by its check (CRC-64 as
// xz writes it by default, CRC-32 or SHA-256; one that liblzma cannot verify
// is refused), with zero padding in multiples of four bytes between and after
// them, as xz reads them. Its older format
// lzma (.lzma) is known by its header and never read: it holds no checksum.
#include <algorithm>
#include <cstring>

#ifdef PAYFILE_CODEC_XZ
#include <lzma.h>
#endif

#include "codec.h"

namespace payfile_codec {
namespace {

// FD '7zXZ' 00.
bool xz_magic(const u8 *b, std::size_t n) {
  static const u8 m[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  return std::memcmp(b, m, n) == 0;
}

// A byte of a dictionary size: none, all, one bit or two bits side by side.
bool size_byte(u8 c) {
  const unsigned low = c & (0u - c); // the lowest bit set
  return c == 0 || c == 0xFF || c == low || c == low * 3;
}

// An lzma header as xz tells one: a properties byte below 225, a dictionary
// size of 2^k or 2^k + 2^(k-1) (little-endian, or all ones), and a size that is
// unknown (all ones) or below 2^38. Cut short, each byte of the dictionary
// size seen must be one such a size can hold.
bool lzma_magic(const u8 *b, std::size_t n) {
  if (n >= 1 && b[0] >= 225)
    return false;
  for (std::size_t i = 1; i < n && i < 5; ++i)
    if (!size_byte(b[i]))
      return false;
  if (n >= 5) {
    const std::uint32_t d = std::uint32_t(b[1]) | std::uint32_t(b[2]) << 8 |
                            std::uint32_t(b[3]) << 16 | std::uint32_t(b[4]) << 24;
    const std::uint32_t low = d & (0u - d);
    if (d != 0xFFFFFFFF && (d == 0 || (d != low && d != low * 3)))
      return false;
  }
  if (n >= 13) {
    bool ones = true;
    for (std::size_t i = 5; i < 13; ++i)
      ones = ones && b[i] == 0xFF;
    if (!ones && (b[12] != 0 || b[11] != 0 || b[10] != 0 || b[9] >= 0x40))
      return false;
  }
  return true;
}

#ifdef PAYFILE_CODEC_XZ
// One stream at a time, so that what follows the last one is told as gzip's
// and zstd's is: zero padding in multiples of four bytes, as xz lets be, and
// else the bytes after the end.
class xz_decoder : public decoder {
public:
  xz_decoder() : decoder("xz") {}
  xz_decoder(const xz_decoder &) = delete;
  xz_decoder &operator=(const xz_decoder &) = delete;
  ~xz_decoder() override { lzma_end(&z); }

protected:
  std::size_t fill(char *p, std::size_t n) override {
    if (!begun) {
      begun = true;
      if (!start()) {
        fail_memory();
        return 0;
      }
    }
    z.next_out = reinterpret_cast<u8 *>(p);
    z.avail_out = n;
    while (z.avail_out > 0 && state != over && !failed()) {
      if (state == between) {
        next_stream();
        continue;
      }
      int error = 0;
      if (!raw.want(1, error)) {
        fail_read(error);
        break;
      }
      z.next_in = raw.at();
      z.avail_in = raw.ready();
      const std::size_t room = z.avail_out;
      const lzma_ret r = lzma_code(&z, LZMA_RUN);
      raw.take(raw.ready() - z.avail_in);
      if (r == LZMA_STREAM_END) {
        state = one ? over : between;
        end = raw.offset();
      } else if (r == LZMA_UNSUPPORTED_CHECK) {
        // liblzma would go on unchecked: text whose check is never verified
        // is refused, as a format without a checksum is.
        fail(std::string("the xz data has an integrity check of ID ") +
             std::to_string(lzma_get_check(&z)) + ", which this build of " + program +
             " cannot verify (liblzma does not know it); decompress it first");
      } else if (r == LZMA_MEM_ERROR) {
        fail_memory();
      } else if (r != LZMA_OK && r != LZMA_BUF_ERROR) {
        fail_corrupt(r == LZMA_DATA_ERROR      ? "its data or its check is wrong"
                     : r == LZMA_OPTIONS_ERROR ? "options that liblzma does not take"
                                               : "invalid header");
      } else if (raw.ended() && raw.ready() == 0 && z.avail_out == room) {
        fail_cut();
      }
    }
    return n - z.avail_out;
  }

private:
  // After a stream: zero padding, then another stream or the end.
  void next_stream() {
    int error = 0;
    for (;;) {
      if (!raw.want(6, error)) {
        fail_read(error);
        return;
      }
      if (raw.ready() == 0 || raw.at()[0] != 0)
        break;
      std::size_t k = 0;
      while (k < raw.ready() && raw.at()[k] == 0)
        ++k;
      raw.take(k);
    }
    const bool aligned = (raw.offset() - end) % 4 == 0;
    if (raw.ready() == 0 && aligned) {
      state = over;
      return;
    }
    if (aligned && xz_magic(raw.at(), std::min<std::size_t>(raw.ready(), 6))) {
      if (raw.ready() < 6) {
        fail_cut();
        return;
      }
      if (!start())
        fail_memory();
      return;
    }
    trailing_from(end);
    state = over;
  }

  // No memory limit: the dictionary is the file's (64 MiB at xz -9).
  bool start() {
    state = member;
    return lzma_stream_decoder(&z, UINT64_MAX, LZMA_TELL_UNSUPPORTED_CHECK) == LZMA_OK;
  }

  lzma_stream z = LZMA_STREAM_INIT;
  bool begun = false;
  enum { member, between, over } state = member;
  std::uint64_t end = 0; // where the last stream ended
};

std::unique_ptr<decoder> make_xz() { return std::make_unique<xz_decoder>(); }
#endif

} // namespace

#ifdef PAYFILE_CODEC_XZ
extern const codec xz_codec = {"xz", "an xz file", 6, xz_magic, make_xz, "liblzma", nullptr};
#else
extern const codec xz_codec = {"xz", "an xz file", 6, xz_magic, nullptr, "liblzma", nullptr};
#endif
extern const codec lzma_codec = {"lzma",  "an lzma file",        13, lzma_magic, nullptr,
                                 nullptr, "it holds no checksum"};

} // namespace payfile_codec
