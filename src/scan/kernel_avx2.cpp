// The line kernel with AVX2 and BMI: the line's 64 bytes in two loads, four
// masks from each; the numbers found from the masks and converted four at a
// time, eight digits each. No PEXT: processors before AMD's Zen 3 have AVX2 and
// BMI2 but take hundreds of cycles for it.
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

// The line's bytes as digit values, every other byte 0xFF; and for each byte,
// 0xFF where a minus sign is directly before it. Room before and after the line:
// a number's eight bytes are read ending at its last digit, and with no number
// left ending at offset 64.
struct line_bytes {
  unsigned char digits[32 + 64 + 8];
  unsigned char signs[32 + 64 + 8];
  static constexpr unsigned line = 32; // where the line's byte 0 is
};

// Masks of one 32-byte half: its LFs, digits, minus signs, and the bytes allowed
// anywhere before the LF (digits, minus, blank, tab, VT, FF; LF too, which is
// never before the first LF). Stores the half's digit and sign bytes at `at`.
struct half {
  uint32_t lf, digit, minus, allowed;
};

inline uint32_t bits(__m256i x) { return static_cast<uint32_t>(_mm256_movemask_epi8(x)); }

inline half masks(const char *p, line_bytes &to, unsigned at) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + at));
  const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
  const __m256i d = _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(9)), t);
  const __m256i u = _mm256_sub_epi8(v, _mm256_set1_epi8('\t')); // 9..12: tab, LF, VT, FF
  const __m256i ctl = _mm256_cmpeq_epi8(_mm256_min_epu8(u, _mm256_set1_epi8(3)), u);
  const __m256i m = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('-'));
  const __m256i ok = _mm256_or_si256(
      _mm256_or_si256(d, m), _mm256_or_si256(ctl, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' '))));
  // Not aligned to 32: GCC for 64-bit Windows does not align the stack beyond 16.
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(to.digits + to.line + at),
                      _mm256_or_si256(t, _mm256_cmpeq_epi8(d, _mm256_setzero_si256())));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(to.signs + to.line + at + 1), m);
  return {bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))), bits(d), bits(m), bits(ok)};
}

inline uint64_t join(uint32_t lo, uint32_t hi) { return lo | uint64_t(hi) << 32; }

// The lowest set bit's position, 64 for none.
inline unsigned tz(uint64_t v) {
#if defined(__x86_64__)
  return static_cast<unsigned>(_tzcnt_u64(v));
#else
  // Without a branch, which would go one way until the lower half is used up
  // and then the other: TZCNT gives 32 for 0, and the upper half's count is
  // added only then.
  const unsigned lo = _tzcnt_u32(static_cast<uint32_t>(v));
  return lo + (_tzcnt_u32(static_cast<uint32_t>(v >> 32)) & (0u - (lo >> 5)));
#endif
}

// The eight bytes of `from` that end at the next run end, the first one lowest;
// once none is left, those that end at the marker after the line.
inline long long slot(const unsigned char *from, unsigned e) {
  long long v;
  std::memcpy(&v, from + line_bytes::line + e - 7, 8);
  return v;
}

inline unsigned next(uint64_t &ends) {
  const unsigned e = tz(ends);
  ends &= ends - 1;
  return e;
}

// The values of the next four numbers. In each number's eight digit bytes, those
// up to the last non-digit are cleared; the digits are then summed pairwise: (10,
// 1), (100, 1), then the halves by 10000. A number is negative when a minus is
// before one of its digits: only its first digit can have one.
inline __m128i group(const line_bytes &b, uint64_t &ends) {
  const unsigned e0 = next(ends), e1 = next(ends), e2 = next(ends), e3 = next(ends);
  __m256i x = _mm256_setr_epi64x(slot(b.digits, e0), slot(b.digits, e1), slot(b.digits, e2),
                                 slot(b.digits, e3));
  const __m256i sign = _mm256_setr_epi64x(slot(b.signs, e0), slot(b.signs, e1), slot(b.signs, e2),
                                          slot(b.signs, e3));
  __m256i stop = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(-1));
  stop = _mm256_or_si256(stop, _mm256_srli_epi64(stop, 8));
  stop = _mm256_or_si256(stop, _mm256_srli_epi64(stop, 16));
  stop = _mm256_or_si256(stop, _mm256_srli_epi64(stop, 32));
  x = _mm256_andnot_si256(stop, x);
  const __m256i positive =
      _mm256_cmpeq_epi64(_mm256_andnot_si256(stop, sign), _mm256_setzero_si256());
  x = _mm256_maddubs_epi16(x, _mm256_set1_epi16(0x010A));
  x = _mm256_madd_epi16(x, _mm256_set1_epi32(0x00010064));
  x = _mm256_add_epi64(_mm256_mul_epu32(x, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(x, 32));
  x = _mm256_blendv_epi8(_mm256_sub_epi64(_mm256_setzero_si256(), x), x, positive);
  return _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

} // namespace

bool clean(const char *p, clean_numbers &out) {
  line_bytes lb;
  const half a = masks(p, lb, 0), b = masks(p, lb, 32);
  const uint64_t lfs = join(a.lf, b.lf);
  if (lfs == 0)
    return false;
  const unsigned at = tz(lfs);
  const uint64_t digit = join(a.digit, b.digit), minus = join(a.minus, b.minus);
  const uint64_t lf = lfs & (0 - lfs);
  const uint64_t inside = lf - 1;
  // The one byte allowed beside those is a CR directly before the LF.
  const uint64_t bad = inside & ~join(a.allowed, b.allowed);
  if (bad != 0 && (bad != lf >> 1 || p[at - 1] != '\r'))
    return false;
  const uint64_t dg = digit & inside;
  const uint64_t starts = dg & ~(dg << 1);
  if ((minus & inside & ~(starts >> 1)) != 0) // a minus not directly before a digit
    return false;
  const uint64_t d2 = dg & (dg >> 1), d4 = d2 & (d2 >> 2);
  if ((d4 & (d4 >> 4) & (dg >> 8)) != 0) // a run of nine digits
    return false;
  uint64_t ends = dg & ~(dg >> 1);
  // Before the line, and after it for the lanes past the last number: no digits;
  // no minus before the line.
  std::memset(lb.digits + lb.line - 8, 0xFF, 8);
  std::memset(lb.digits + lb.line + 64, 0xFF, 8);
  std::memset(lb.signs + lb.line - 8, 0, 9);
  const auto n = static_cast<unsigned>(_mm_popcnt_u32(static_cast<uint32_t>(starts)) +
                                       _mm_popcnt_u32(static_cast<uint32_t>(starts >> 32)));
  // Eight lanes take the numbers of most lines; those past the last number are 0,
  // so that the sum takes every lane but the first two.
  const __m128i v0 = group(lb, ends);
  const __m128i v1 = group(lb, ends);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out.v), v0);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out.v + 4), v1);
  __m128i sum = _mm_add_epi32(_mm_unpackhi_epi64(v0, _mm_setzero_si128()), v1);
  for (unsigned g = 8; g < n; g += 4) {
    const __m128i v = group(lb, ends);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out.v + g), v);
    sum = _mm_add_epi32(sum, v);
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  out.n = n;
  out.sum = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
  out.lf = p + at;
  return true;
}

} // namespace avx2
} // namespace payfile_internal
