#ifndef PAYFILE_SCAN_CLEAN_LINE_H
#define PAYFILE_SCAN_CLEAN_LINE_H

// The clean-line test and the number extraction from the byte masks of a line's
// first 64 bytes, shared by the levels that are compiled for the baseline
// instruction set (portable, SSE2, NEON).

#include <cstdint>

#include "kernel.h"
#include "numbers.h"

namespace payfile_internal {

// Bit i for the i-th byte from a line's start.
struct line_masks {
  uint64_t lf, digit, minus, space, cr; // space: blank, tab, VT, FF (not CR)
};

inline bool clean_from_masks(const char *p, const line_masks &m, clean_numbers &out) {
  // The first byte that is not a digit, blank or minus must be the line's LF, or
  // a CR directly before it.
  const uint64_t other = ~(m.digit | m.space | m.minus);
  uint64_t lf = other & (0 - other);
  if ((lf & m.lf) == 0) {
    lf = (lf & m.cr) << 1 & m.lf;
    if (lf == 0)
      return false;
  }
  const uint64_t inside = lf - 1; // the bytes before the LF
  const uint64_t dg = m.digit & inside;
  if (((m.minus & inside) << 1 & ~dg) != 0)
    return false;
  uint32_t n = 0;
  // The sum of every number, less Asz and ho below: a separate loop over a
  // handful of amounts would be vectorised, its prologue and epilogue costing
  // more than the adds.
  uint32_t sum = 0;
  // The number at s: `run` holds the digit bits from s, 32 of them or up to the
  // LF, its length counted up to 9; `neg` is 1 after a minus. False for a run of
  // more than eight digits.
  auto take = [&](unsigned s, uint32_t run, uint32_t neg) {
    const unsigned len = ctz(~run | 1u << 9);
    if (len > 8)
      return false;
    const uint32_t v = digits_value(load8(p + s), len);
    const uint32_t sign = 0u - neg; // all ones for a negative number
    const auto value = static_cast<int32_t>((v ^ sign) - sign);
    out.v[n++] = value;
    sum += static_cast<uint32_t>(value);
    return true;
  };
  const uint64_t negative = m.minus << 1;
  if (wide_registers) {
    for (uint64_t starts = dg & ~(dg << 1); starts != 0; starts &= starts - 1) {
      const unsigned s = ctz(starts);
      if (!take(s, static_cast<uint32_t>(dg >> s), static_cast<uint32_t>(negative >> s) & 1))
        return false;
    }
  } else {
    // A half of the 64 bytes at a time, each half's masks in one 32-bit register:
    // a shift or count of a 64-bit mask takes several instructions there. A
    // number in the lower half may go on into the upper one.
    const auto dlo = static_cast<uint32_t>(dg), dhi = static_cast<uint32_t>(dg >> 32);
    const auto nlo = static_cast<uint32_t>(negative), nhi = static_cast<uint32_t>(negative >> 32);
    for (uint32_t starts = dlo & ~(dlo << 1); starts != 0; starts &= starts - 1) {
      const unsigned s = ctz(starts);
      // Two shifts for the upper half's bits: one by 32 - s is undefined at s = 0.
      if (!take(s, dlo >> s | (dhi << 1) << (31 - s), nlo >> s & 1))
        return false;
    }
    for (uint32_t starts = dhi & ~(dhi << 1 | dlo >> 31); starts != 0; starts &= starts - 1) {
      const unsigned s = ctz(starts);
      if (!take(32 + s, dhi >> s, nhi >> s & 1))
        return false;
    }
  }
  if (n > 0)
    sum -= static_cast<uint32_t>(out.v[0]);
  if (n > 1)
    sum -= static_cast<uint32_t>(out.v[1]);
  out.n = n;
  out.sum = sum;
  out.lf = p + ctz(m.lf);
  return true;
}

} // namespace payfile_internal

#endif
