#ifndef PAYFILE_SCAN_NUMBERS_H
#define PAYFILE_SCAN_NUMBERS_H

// Taking integers from one line of a payment file, as `>>` into an int takes them
// from a string stream holding the line, in the classic locale: the general
// scanner, for every line that the line kernel does not take. A line ends at an
// LF, and at least 64 readable bytes follow the start of every line. Internal to
// the library; compiled for the baseline instruction set only.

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

// The number of decimal digits at the start of the eight bytes v, 0 to 8. A byte
// is a digit when its high nibble is 3 both as it is and with 6 added; carries
// only run from a non-digit upwards, past the answer.
inline unsigned digit_run(uint64_t v) {
  const uint64_t hi = ones * 0xF0, three = ones * 0x30;
  uint64_t bad = ((v & hi) ^ three) | (((v + ones * 6) & hi) ^ three);
  uint64_t nonzero = (bad | ((bad & ones * 0x7F) + ones * 0x7F)) & ones * 0x80;
  return nonzero == 0 ? 8 : ctz(nonzero) >> 3;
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

// One taking after another from a line: white space skipped, an optional sign
// directly before decimal digits, overflow clamped. After the first failed
// taking every further one fails and leaves tmp alone; `why` and `at` tell how
// and where that first failure was (the first byte of the text not taken).
struct scanner {
  const char *p;
  int tmp = 0;
  stop why = stop::none;
  const char *at = nullptr;

  bool take() {
    if (why != stop::none)
      return false;
    while (kind(p) == space)
      ++p;
    at = p;
    if (*p == '\n') {
      why = stop::blank;
      return false;
    }
    const bool neg = *p == '-';
    if (neg || *p == '+')
      ++p;
    const uint64_t v8 = load8(p);
    const unsigned n = digit_run(v8);
    if (n == 0) {
      tmp = 0;
      why = stop::not_a_number;
      return false;
    }
    if (n < 8) { // at most seven digits: always in range
      const auto v = static_cast<int>(digits_value(v8, n));
      p += n;
      tmp = neg ? -v : v;
      return true;
    }
    return take_long(neg);
  }

  // A digit run that may leave the int range. Saturates well above it; further
  // digits keep it there.
  bool take_long(bool neg) {
    constexpr uint64_t cap = uint64_t(1) << 40;
    uint64_t v = 0;
    while (kind(p) == digit) {
      if (v < cap)
        v = v * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    if (neg ? v > uint64_t(INT_MAX) + 1 : v > uint64_t(INT_MAX)) {
      tmp = neg ? INT_MIN : INT_MAX;
      why = stop::out_of_range;
      return false;
    }
    tmp = neg ? static_cast<int>(-static_cast<int64_t>(v)) : static_cast<int>(v);
    return true;
  }
};

} // namespace payfile_internal

#endif
