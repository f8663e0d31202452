// The line kernel with AVX2 and BMI: the line's 64 bytes in two loads, four
// masks from each; the numbers found from the masks and converted four at a
// time, eight digits each.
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

// The line's bytes as digit values, every other byte 0xFF, with room before and
// after it: a number's eight bytes are read ending at its last digit, and with no
// number left at offset 64.
struct digit_bytes {
  alignas(32) unsigned char b[32 + 64 + 8];
  static constexpr unsigned line = 32; // where the line's byte 0 is
};

// Masks of one 32-byte half: its LFs, digits, minus signs, and the bytes allowed
// anywhere before the LF (digits, minus, blank, tab, VT, FF; LF too, which is
// never before the first LF). Stores the half's digit bytes at `to`.
struct half {
  uint32_t lf, digit, minus, allowed;
};

inline uint32_t bits(__m256i x) { return static_cast<uint32_t>(_mm256_movemask_epi8(x)); }

inline half masks(const char *p, unsigned char *to) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
  const __m256i d = _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(9)), t);
  const __m256i u = _mm256_sub_epi8(v, _mm256_set1_epi8('\t')); // 9..12: tab, LF, VT, FF
  const __m256i ctl = _mm256_cmpeq_epi8(_mm256_min_epu8(u, _mm256_set1_epi8(3)), u);
  const __m256i m = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('-'));
  const __m256i ok = _mm256_or_si256(
      _mm256_or_si256(d, m), _mm256_or_si256(ctl, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' '))));
  _mm256_store_si256(reinterpret_cast<__m256i *>(to),
                     _mm256_or_si256(t, _mm256_cmpeq_epi8(d, _mm256_setzero_si256())));
  return {bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))), bits(d), bits(m), bits(ok)};
}

inline uint64_t join(uint32_t lo, uint32_t hi) { return lo | uint64_t(hi) << 32; }

// The lowest set bit's position, 64 for none.
inline unsigned tz(uint64_t v) {
#if defined(__x86_64__)
  return static_cast<unsigned>(_tzcnt_u64(v));
#else
  const auto lo = static_cast<uint32_t>(v);
  return lo != 0 ? _tzcnt_u32(lo) : 32 + _tzcnt_u32(static_cast<uint32_t>(v >> 32));
#endif
}

// The bits of v where mask has ones, packed to the bottom.
inline uint64_t pext(uint64_t v, uint64_t mask) {
#if defined(__x86_64__)
  return _pext_u64(v, mask);
#else
  const auto lo = static_cast<uint32_t>(mask);
  return _pext_u32(static_cast<uint32_t>(v), lo) |
         uint64_t(_pext_u32(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(mask >> 32)))
             << _mm_popcnt_u32(lo);
#endif
}

// The eight digit bytes that end at the next run end, the first one lowest; once
// none is left, those that end at the marker after the line, which give 0.
inline long long slot(const digit_bytes &d, uint64_t &ends) {
  const unsigned e = tz(ends);
  ends &= ends - 1;
  long long v;
  std::memcpy(&v, d.b + d.line + e - 7, 8);
  return v;
}

// Dword lanes whose bit (1 << lane) is set in m: all ones.
inline __m128i lanes(uint32_t m) {
  const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
  return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(m)), bit), bit);
}

// The values of the next four numbers, signed by bits 0 to 3 of `negative`. In
// each number's eight bytes, those up to the last non-digit are cleared; the
// digits are then summed pairwise: (10, 1), (100, 1), then the halves by 10000.
inline __m128i group(const digit_bytes &d, uint64_t &ends, uint32_t negative) {
  const long long a = slot(d, ends), b = slot(d, ends), c = slot(d, ends), e = slot(d, ends);
  __m256i x = _mm256_setr_epi64x(a, b, c, e);
  __m256i stop = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(-1));
  stop = _mm256_or_si256(stop, _mm256_srli_epi64(stop, 8));
  stop = _mm256_or_si256(stop, _mm256_srli_epi64(stop, 16));
  stop = _mm256_or_si256(stop, _mm256_srli_epi64(stop, 32));
  x = _mm256_andnot_si256(stop, x);
  x = _mm256_maddubs_epi16(x, _mm256_set1_epi16(0x010A));
  x = _mm256_madd_epi16(x, _mm256_set1_epi32(0x00010064));
  x = _mm256_add_epi64(_mm256_mul_epu32(x, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(x, 32));
  const __m128i v = _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  const __m128i m = lanes(negative);
  return _mm_sub_epi32(_mm_xor_si128(v, m), m);
}

} // namespace

bool clean(const char *p, clean_numbers &out) {
  digit_bytes d;
  const half a = masks(p, d.b + d.line), b = masks(p + 32, d.b + d.line + 32);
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
  uint64_t starts = dg & ~(dg << 1);
  if ((minus & inside & ~(starts >> 1)) != 0) // a minus not directly before a digit
    return false;
  const uint64_t d2 = dg & (dg >> 1), d4 = d2 & (d2 >> 2);
  if ((d4 & (d4 >> 4) & (dg >> 8)) != 0) // a run of nine digits
    return false;
  uint64_t ends = dg & ~(dg >> 1);
  // Before the line, and after it for the lanes past the last number: no digits.
  std::memset(d.b, 0xFF, d.line);
  std::memset(d.b + d.line + 64, 0xFF, 8);
  const auto n = static_cast<unsigned>(_mm_popcnt_u32(static_cast<uint32_t>(starts)) +
                                       _mm_popcnt_u32(static_cast<uint32_t>(starts >> 32)));
  const uint64_t negative = pext(minus << 1, starts);
  // Eight lanes take the numbers of most lines; those past the last number are 0,
  // so that the sum takes every lane but the first two.
  const __m128i v0 = group(d, ends, static_cast<uint32_t>(negative));
  const __m128i v1 = group(d, ends, static_cast<uint32_t>(negative >> 4));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out.v), v0);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out.v + 4), v1);
  __m128i sum = _mm_add_epi32(_mm_unpackhi_epi64(v0, _mm_setzero_si128()), v1);
  for (unsigned g = 8; g < n; g += 4) {
    const __m128i v = group(d, ends, static_cast<uint32_t>(negative >> g));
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
