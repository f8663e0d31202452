#ifndef PAYFILE_SCAN_NUMBERS_H
#define PAYFILE_SCAN_NUMBERS_H

// The pieces of the number rules that the scanners share: the byte classes, the
// loads and the digit arithmetic of the line kernels, and why a taking failed
// (the general scanner is takings.h). Internal to the library; compiled for the
// baseline instruction set only.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace payfile_internal {

// Byte classes. LF marks the line's end, so it is neither white space nor digit.
enum : unsigned char { other, space, digit };

struct classes {
  unsigned char of[256] = {};
  constexpr classes() {
    for (char c : {' ', '\t', '\v', '\f', '\r'})
      of[static_cast<unsigned char>(c)] = space;
    for (int c = '0'; c <= '9'; ++c)
      of[c] = digit;
  }
};
inline constexpr classes cls;

inline unsigned char kind(const char *p) { return cls.of[static_cast<unsigned char>(*p)]; }

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline constexpr bool big_endian = true;
#else
inline constexpr bool big_endian = false;
#endif

// Whether the processor's general registers hold 64 bits. Where they hold 32, a
// 64-bit value takes two of them and its shifts, counts and multiplies take
// several instructions or a library call, so that the masks and digits are taken
// in 32-bit halves.
inline constexpr bool wide_registers = sizeof(std::size_t) >= 8;

inline unsigned ctz(uint32_t v) { // v != 0
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctz(v));
#else
  unsigned n = 0;
  for (; (v & 1) == 0; v >>= 1)
    ++n;
  return n;
#endif
}

inline unsigned ctz(uint64_t v) { // v != 0
#if defined(__GNUC__)
  if (wide_registers)
    return static_cast<unsigned>(__builtin_ctzll(v));
#endif
  // GCC calls a library function for a 64-bit count on a 32-bit target.
  const auto lo = static_cast<uint32_t>(v);
  return lo != 0 ? ctz(lo) : 32 + ctz(static_cast<uint32_t>(v >> 32));
}

constexpr uint64_t ones = 0x0101010101010101u;

// The eight bytes at p, the first one lowest, on either byte order.
inline uint64_t load8(const char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if (big_endian) {
#if defined(__GNUC__)
    v = __builtin_bswap64(v);
#else
    v = (v >> 56) | ((v >> 40) & 0xFF00u) | ((v >> 24) & 0xFF0000u) | ((v >> 8) & 0xFF000000u) |
        ((v & 0xFF000000u) << 8) | ((v & 0xFF0000u) << 24) | ((v & 0xFF00u) << 40) | (v << 56);
#endif
  }
  return v;
}

// The value of the four digits of v, the first one lowest, summed pairwise in
// two multiplies.
inline uint32_t four_digits_value(uint32_t v) {
  v = ((v & 0x0F0F0F0Fu) * 2561) >> 8;
  return ((v & 0x00FF00FFu) * 6553601) >> 16;
}

// The value of the first n (1 to 8) digits of v: moved to the top, so that the
// bytes below read as leading zeros, then summed pairwise in three multiplies;
// with 32-bit registers as two halves of four digits.
inline uint32_t digits_value(uint64_t v, unsigned n) {
  v <<= 8 * (8 - n);
  if (!wide_registers)
    return four_digits_value(static_cast<uint32_t>(v)) * 10000 +
           four_digits_value(static_cast<uint32_t>(v >> 32));
  v = ((v & ones * 0x0F) * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return static_cast<uint32_t>(((v & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32);
}

// Why a taking failed.
enum class stop : unsigned char {
  none,         // no taking has failed
  blank,        // only white space was left: tmp keeps its value
  not_a_number, // a byte that starts no number (a sign without a digit too): tmp is 0
  out_of_range, // a number outside the int range: tmp is clamped
};

} // namespace payfile_internal

#endif
