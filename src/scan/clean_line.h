#ifndef PAYFILE_SCAN_CLEAN_LINE_H
#define PAYFILE_SCAN_CLEAN_LINE_H

// The clean-line test and the number extraction from the byte masks of a line's
// first 64 bytes, shared by the levels that are compiled for the baseline
// instruction set (portable, SSE2).

#include <cstdint>

#include "kernel.h"
#include "numbers.h"

namespace payfile_internal {

// Bit i for the i-th byte from a line's start.
struct line_masks {
  uint64_t lf, digit, minus, space, cr; // space: blank, tab, VT, FF (not CR)
};

inline bool clean_from_masks(const char *p, const line_masks &m, clean_numbers &out) {
  if (m.lf == 0)
    return false;
  const uint64_t lf = m.lf & (0 - m.lf);
  const uint64_t inside = lf - 1; // the bytes before the LF
  const uint64_t allowed = m.digit | m.space | m.minus | (m.cr & (lf >> 1));
  const uint64_t dg = m.digit & inside;
  if ((inside & ~allowed) != 0 || ((m.minus & inside) << 1 & ~dg) != 0)
    return false;
  const uint64_t d2 = dg & (dg >> 1), d4 = d2 & (d2 >> 2);
  if ((d4 & (d4 >> 4) & (dg >> 8)) != 0) // a run of nine digits
    return false;
  const uint64_t negative = m.minus << 1;
  uint64_t starts = dg & ~(dg << 1);
  uint64_t ends = dg & ~(dg >> 1);
  uint32_t n = 0;
  // The sum of every number, less Asz and ho below: a separate loop over a
  // handful of amounts would be vectorised, its prologue and epilogue costing
  // more than the adds.
  uint32_t sum = 0;
  while (starts != 0) {
    const unsigned s = ctz(starts);
    const unsigned len = ctz(ends) - s + 1;
    starts &= starts - 1;
    ends &= ends - 1;
    const auto v = static_cast<int32_t>(digits_value(load8(p + s), len));
    const int32_t value = (negative >> s & 1) != 0 ? -v : v;
    out.v[n++] = value;
    sum += static_cast<uint32_t>(value);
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
