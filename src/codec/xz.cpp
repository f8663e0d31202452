// xz (.xz): streams one after another, each checked by its check (CRC-64 as
// xz writes it by default, CRC-32 or SHA-256), with zero padding in multiples
// of four bytes between and after them, as xz reads them. Its older format
// lzma (.lzma) is known by its header and never read: it holds no checksum.
#include <cstring>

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

} // namespace

extern const codec xz_codec = {"xz", "an xz file", 6, xz_magic, nullptr, "liblzma", nullptr};
extern const codec lzma_codec = {"lzma",  "an lzma file",        13, lzma_magic, nullptr,
                                 nullptr, "it holds no checksum"};

} // namespace payfile_codec
