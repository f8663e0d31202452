#ifndef PAYFILE_LINESCAN_H
#define PAYFILE_LINESCAN_H

// Taking integers from one line of a payment file, as `>>` into an int takes them
// from a string stream holding the line, in the classic locale. A line ends at an
// LF, and at least linefile::pad readable bytes follow that LF.
//
// Two ways, one result: `scanner` takes the numbers one at a time and handles
// every line; `clean_line` handles, at a fraction of the cost, the lines that hold
// nothing but white space, digits and well-placed minus signs, which is nearly every
// line of a real file. Internal to the library.

#include <climits>
#include <cstdint>
#include <cstring>

#include "linefile.h"

#if defined(PAYFILE_SIMD) && (defined(__SSE2__) || defined(_M_X64))
#include <emmintrin.h>
#define PAYFILE_USE_SSE2 1
#endif

namespace linescan {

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

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ || defined(_M_IX86) ||    \
    defined(_M_X64)
inline constexpr bool little_endian = true;
#else
inline constexpr bool little_endian = false;
#endif

inline unsigned ctz(uint64_t v) { // v != 0
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctzll(v));
#else
  unsigned n = 0;
  for (; (v & 1) == 0; v >>= 1)
    ++n;
  return n;
#endif
}

constexpr uint64_t ones = 0x0101010101010101u;

// The eight bytes at p, the first one lowest.
inline uint64_t load8(const char *p) {
  uint64_t v;
  memcpy(&v, p, 8);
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

// The value of the first n (1 to 8) digits of v: moved to the top, so that the
// bytes below read as leading zeros, then summed pairwise in three multiplies.
inline uint32_t digits_value(uint64_t v, unsigned n) {
  v <<= 8 * (8 - n);
  v = ((v & ones * 0x0F) * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return static_cast<uint32_t>(((v & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32);
}

// One taking after another from a line: white space skipped, an optional sign
// directly before decimal digits, overflow clamped. After the first failed
// taking every further one fails and leaves tmp alone.
struct scanner {
  const char *p;
  int tmp = 0;
  bool failed = false;

  bool take() {
    if (failed)
      return false;
    while (kind(p) == space)
      ++p;
    failed = true;
    if (*p == '\n') // only white space was left: tmp keeps its value
      return false;
    const bool neg = *p == '-';
    if (neg || *p == '+')
      ++p;
    if (little_endian) {
      const uint64_t v8 = load8(p);
      const unsigned n = digit_run(v8);
      if (n == 0) {
        tmp = 0;
        return false;
      }
      if (n < 8) { // at most seven digits: always in range
        const auto v = static_cast<int>(digits_value(v8, n));
        p += n;
        tmp = neg ? -v : v;
        failed = false;
        return true;
      }
    } else if (kind(p) != digit) {
      tmp = 0;
      return false;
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
      return false;
    }
    tmp = neg ? static_cast<int>(-static_cast<int64_t>(v)) : static_cast<int>(v);
    failed = false;
    return true;
  }
};

// The masks of the 64 bytes at p.
inline bytemasks classify64(const char *p) {
  uint64_t lf = 0, dg = 0, mi = 0, ok = 0; // in registers while p is read
#ifdef PAYFILE_USE_SSE2
  for (unsigned at = 0; at < 64; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
    const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i d = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(9)), t);
    const __m128i u = _mm_sub_epi8(v, _mm_set1_epi8('\t')); // 9..13: tab to CR, and LF
    const __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(u, _mm_set1_epi8(4)), u);
    const __m128i l = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    const __m128i m = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
    const __m128i sp = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    const __m128i k = _mm_or_si128(_mm_or_si128(d, ctl), _mm_or_si128(m, sp));
    auto bits = [at](__m128i x) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))) << at;
    };
    lf |= bits(l);
    dg |= bits(d);
    mi |= bits(m);
    ok |= bits(k);
  }
#else
  for (unsigned i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t(1) << i;
    const char c = p[i];
    const unsigned char k = kind(p + i);
    lf |= c == '\n' ? bit : 0;
    dg |= k == digit ? bit : 0;
    mi |= c == '-' ? bit : 0;
    ok |= k != other || c == '\n' || c == '-' ? bit : 0;
  }
#endif
  return {lf, dg, mi, ok};
}

// The numbers of a clean line: one whose LF lies within its masks (57 bytes or
// more from its start) and that holds only white space, digits and minus signs,
// every minus directly before a digit, no digit run longer than eight. (A plus
// sign is rare enough to be left to the scanner.) In such a line every taking
// succeeds until only white space is left, and the numbers are its digit runs,
// each negative when a minus stands right before it.
class clean_line {
public:
  // Reads the line at p, whose bytes from p on are classified in m; false when
  // it is not clean.
  bool open(const char *line, const bytemasks &m) {
    p = line;
    if (m.lf == 0)
      return false;
    const uint64_t inside = (m.lf & (0 - m.lf)) - 1; // the bytes before the LF
    dg = m.digit & inside;
    const uint64_t d2 = dg & (dg >> 1), d4 = d2 & (d2 >> 2);
    const bool run_of_nine = (d4 & (d4 >> 4) & (dg >> 8)) != 0;
    if ((~m.known & inside) != 0 || ((m.minus & inside) << 1 & ~dg) != 0 || run_of_nine)
      return false;
    negative = m.minus << 1;
    starts = dg & ~(dg << 1);
    ends = dg & ~(dg >> 1);
    lf = p + ctz(m.lf);
    return true;
  }

  // Takes the next number into tmp; false, with tmp untouched, when none is left.
  bool take(int &tmp) {
    if (starts == 0)
      return false;
    const unsigned s = ctz(starts);
    starts &= starts - 1;
    const unsigned n = ctz(ends) - s + 1;
    ends &= ends - 1;
    uint32_t v;
    if (little_endian) {
      v = digits_value(load8(p + s), n);
    } else {
      v = 0;
      for (unsigned i = 0; i < n; ++i)
        v = v * 10 + static_cast<uint32_t>(p[s + i] - '0');
    }
    const auto value = static_cast<int>(v);
    tmp = (negative >> s & 1) != 0 ? -value : value;
    return true;
  }

  // The line's LF.
  const char *end() const { return lf; }

private:
  const char *p = nullptr, *lf = nullptr;
  uint64_t dg = 0;       // bit i: p[i] is a digit of the line
  uint64_t negative = 0; // bit i: a minus stands right before p[i]
  uint64_t starts = 0;   // the first digits of the runs not yet taken
  uint64_t ends = 0;     // and their last digits
};

} // namespace linescan

#endif
