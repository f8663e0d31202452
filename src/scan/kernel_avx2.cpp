// The line kernel with AVX2 and BMI: the line's 64 bytes in two loads, four
// masks from each, and the numbers found from the masks and converted eight
// digits at a time.
//
// Compiled with those instructions enabled, so this file includes only headers
// without inline functions of its own (kernel.h) or whose inline functions are
// always inlined (the intrinsics), and keeps its helpers in its own namespace:
// anything else compiled here could be kept by the linker for callers on every
// processor. No object here has a dynamic initializer, for the same reason.
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "kernel.h"

namespace payfile_internal {
namespace avx2 {

namespace {

constexpr uint64_t ones = 0x0101010101010101u;

// Masks of one 32-byte half: its LFs, digits, minus signs, and the bytes allowed
// anywhere before the LF (digits, minus, blank, tab, VT, FF; LF too, which is
// never before the first LF).
struct half {
  uint32_t lf, digit, minus, allowed;
};

inline uint32_t bits(__m256i x) { return static_cast<uint32_t>(_mm256_movemask_epi8(x)); }

inline half masks(const char *p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
  const __m256i d = _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(9)), t);
  const __m256i u = _mm256_sub_epi8(v, _mm256_set1_epi8('\t')); // 9..12: tab, LF, VT, FF
  const __m256i ctl = _mm256_cmpeq_epi8(_mm256_min_epu8(u, _mm256_set1_epi8(3)), u);
  const __m256i m = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('-'));
  const __m256i ok = _mm256_or_si256(
      _mm256_or_si256(d, m), _mm256_or_si256(ctl, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' '))));
  return {bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))), bits(d), bits(m), bits(ok)};
}

inline uint64_t join(uint32_t lo, uint32_t hi) { return lo | uint64_t(hi) << 32; }

inline unsigned low_bit(uint64_t v) { return static_cast<unsigned>(__builtin_ctzll(v)); } // v != 0

// The value of the n (1 to 8) digits that end byte 7 of v: bytes 8 - n up are
// kept, those below dropped, and the rest summed pairwise in three multiplies.
inline uint32_t value(uint64_t v, unsigned n) {
  v = (v >> 8 * (8 - n)) << 8 * (8 - n);
  v = ((v & ones * 0x0F) * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return static_cast<uint32_t>(((v & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32);
}

// The eight bytes that end at byte e of the line, the first one lowest; those
// before the line (e < 7) read as zero bytes. Only the line's 64 bytes are read.
inline uint64_t ending_at(const char *p, unsigned e) {
  const unsigned from = e < 7 ? 0 : e - 7;
  uint64_t v;
  std::memcpy(&v, p + from, 8);
  return v << 8 * (from + 7 - e);
}

} // namespace

bool clean(const char *p, clean_numbers &out) {
  const half a = masks(p), b = masks(p + 32);
  const uint64_t lfs = join(a.lf, b.lf);
  if (lfs == 0)
    return false;
  const uint64_t digit = join(a.digit, b.digit), minus = join(a.minus, b.minus);
  const uint64_t lf = lfs & (0 - lfs);
  const uint64_t inside = lf - 1;
  const uint64_t dg = digit & inside;
  const unsigned at = low_bit(lfs);
  // The one byte allowed beside those is a CR directly before the LF.
  const uint64_t bad = inside & ~join(a.allowed, b.allowed);
  if (bad != 0 && (bad != lf >> 1 || p[at - 1] != '\r'))
    return false;
  if (((minus & inside) << 1 & ~dg) != 0)
    return false;
  const uint64_t d2 = dg & (dg >> 1), d4 = d2 & (d2 >> 2);
  if ((d4 & (d4 >> 4) & (dg >> 8)) != 0) // a run of nine digits
    return false;
  const uint64_t negative = minus << 1;
  uint64_t starts = dg & ~(dg << 1);
  uint64_t ends = dg & ~(dg >> 1);
  uint32_t n = 0, sum = 0;
  while (starts != 0) {
    const unsigned s = low_bit(starts), e = low_bit(ends);
    starts &= starts - 1;
    ends &= ends - 1;
    const uint32_t v = value(ending_at(p, e), e - s + 1);
    const uint32_t signed_v = (negative >> s & 1) != 0 ? 0 - v : v;
    out.v[n] = static_cast<int32_t>(signed_v);
    sum += n >= 2 ? signed_v : 0;
    ++n;
  }
  out.n = n;
  out.sum = sum;
  out.lf = p + at;
  return true;
}

} // namespace avx2
} // namespace payfile_internal
