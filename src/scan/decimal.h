#ifndef PAYFILE_SCAN_DECIMAL_H
#define PAYFILE_SCAN_DECIMAL_H

// Decimal text of an int for the balances as text, without a branch on the
// number of digits: balances of millions of runs are written one after another.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "numbers.h"

namespace payfile_internal {
namespace decimal {

// Room that put() needs at p, beyond the text it writes.
constexpr int slack = 8;

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

// The four decimal digits of x < 10^4, most significant first, as byte values.
inline uint32_t four_digits(uint32_t x) {
  const uint32_t top = (x * 10486) >> 20; // x / 100
  const uint32_t hundreds = ((x - 100 * top) << 16) + top;
  uint32_t tens = ((hundreds * 103) >> 10) & 0x000F000Fu;
  tens += (hundreds - 10 * tens) << 8;
  return tens;
}

// The eight decimal digits of x < 10^8, most significant first, as byte values
// 0 to 9: halves, quarters and pairs split in parallel lanes by multiplying with
// reciprocals, so that no loop or branch depends on the number of digits; in
// 32-bit halves where the registers are (numbers.h's wide_registers).
inline uint64_t eight_digits(uint32_t x) {
  if (!wide_registers)
    return four_digits(x / 10000) | uint64_t(four_digits(x % 10000)) << 32;
  const uint64_t merged = (x / 10000) | (uint64_t(x % 10000) << 32);
  const uint64_t top = ((merged * 10486) >> 20) & ((uint64_t(0x7F) << 32) | 0x7F);
  const uint64_t hundreds = ((merged - 100 * top) << 16) + top;
  uint64_t tens = ((hundreds * 103) >> 10) & 0x000F000F000F000Fu;
  tens += (hundreds - 10 * tens) << 8;
  return tens;
}

// The number of zero bytes at the low end of d != 0.
inline unsigned low_zero_bytes(uint64_t d) { return ctz(d) / 8; }

// Writes value in decimal at p, with slack bytes of room past its end, and
// returns the end: the same text as std::to_chars.
inline char *put(char *p, int value) {
  auto u = static_cast<uint32_t>(value);
  if (value < 0) {
    *p++ = '-';
    u = 0u - u;
  }
  constexpr uint64_t zeros = 0x3030303030303030u;
  if (u >= 100000000) {
    const uint32_t hi = u / 100000000;
    if (hi >= 10)
      *p++ = static_cast<char>('0' + hi / 10);
    *p++ = static_cast<char>('0' + hi % 10);
    const uint64_t d = eight_digits(u % 100000000) + zeros;
    std::memcpy(p, &d, 8);
    return p + 8;
  }
  uint64_t d = eight_digits(u);
  // Little-endian: the first digit is the lowest byte, so the leading zeros are
  // the low zero bytes; one digit stays for 0.
  const unsigned lead = d == 0 ? 7 : low_zero_bytes(d);
  d = (d + zeros) >> (8 * lead);
  std::memcpy(p, &d, 8);
  return p + 8 - lead;
}

#else

inline char *put(char *p, int value) { return std::to_chars(p, p + 11, value).ptr; }

#endif

} // namespace decimal
} // namespace payfile_internal

#endif
