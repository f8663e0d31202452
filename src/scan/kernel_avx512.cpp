// The line kernel with AVX-512 (F, BW, VL, VBMI, VBMI2) and BMI2: the line's 64
// bytes in one load, their classes as mask registers, and the numbers converted
// sixteen at a time. Each number's digits are gathered right-aligned into an
// 8-byte slot (vpermb), bytes before its first digit zeroed, and the slot summed
// pairwise: (10, 1), (100, 1), then the two halves by (10000, 1).
//
// Compiled with those instructions enabled, so this file includes only headers
// without inline functions of their own (kernel.h), with them in an unnamed
// namespace (level_avx512.h) or whose inline functions are always inlined (the
// intrinsics), and keeps its helpers in its own namespace:
// anything else compiled here could be kept by the linker for callers on every
// processor. No object here has a dynamic initializer, for the same reason: the
// tables are constant expressions.
#include <cstdint>
#include <cstring>

#include "kernel.h"
#include "level_avx512.h"

namespace payfile_internal {
namespace avx512 {

namespace {

// Byte classes, as bits: the line's bytes are looked up by their low six bits,
// and the bytes from 64 up are none of these.
enum : unsigned char { digit = 1, space = 2, minus = 4 };

// The classes of the bytes 0 to 63. Space is blank, tab, VT and FF: CR is
// allowed only directly before the LF, and told apart where that is checked.
struct byte_table {
  alignas(64) unsigned char of[64];
};
constexpr byte_table make_classes() {
  byte_table t{};
  t.of[unsigned(' ')] = t.of[unsigned('\t')] = t.of[unsigned('\v')] = t.of[unsigned('\f')] = space;
  t.of[unsigned('-')] = minus;
  for (unsigned c = '0'; c <= '9'; ++c)
    t.of[c] = digit;
  return t;
}
constexpr byte_table classes = make_classes();

inline uint64_t bits(__mmask64 m) { return _cvtmask64_u64(m); }

// The numbers of a clean line, found by position: s and e hold in byte j the
// offset of the first and the last digit of number j, neg its sign in bit j.
struct runs {
  __m512i s, e, t; // t: the line's bytes less '0', the digits' values
  uint32_t neg;
};

// The digits of numbers 8g to 8g+7, each right-aligned in an 8-byte slot and
// summed to four 2-digit values, then to two 4-digit ones: (10, 1), (100, 1).
inline __m512i halves(const runs &r, int g) {
  // Byte 8k+j of a slot vector belongs to number 8g+k.
  const __m512i slot =
      _mm512_add_epi8(_mm512_set_epi64(0x0707070707070707, 0x0606060606060606, 0x0505050505050505,
                                       0x0404040404040404, 0x0303030303030303, 0x0202020202020202,
                                       0x0101010101010101, 0x0000000000000000),
                      _mm512_set1_epi8(static_cast<char>(8 * g)));
  const __m512i last = _mm512_permutexvar_epi8(slot, r.e);
  const __m512i first = _mm512_permutexvar_epi8(slot, r.s);
  // Byte j of a slot takes the byte 7 - j before the number's last digit; those
  // before its first digit (or before the line) read as leading zeros.
  const __m512i back = _mm512_set1_epi64(static_cast<long long>(0x00FFFEFDFCFBFAF9));
  const __m512i at = _mm512_add_epi8(last, back);
  const __mmask64 in = _mm512_cmpge_epi8_mask(at, first);
  const __m512i d = _mm512_maskz_permutexvar_epi8(in, at, r.t);
  return _mm512_madd_epi16(_mm512_maddubs_epi16(d, _mm512_set1_epi16(0x010A)),
                           _mm512_set1_epi32(0x00010064));
}

// Numbers 16h to 16h+15 of the line, in sixteen int32, their signs applied. The
// 4-digit halves (at most 9999) are packed to 16 bits and joined by (10000, 1).
inline __m512i group(const runs &r, int h) {
  const __m512i w = _mm512_packus_epi32(halves(r, 2 * h), halves(r, 2 * h + 1));
  const __m512i v = _mm512_permutexvar_epi32(
      _mm512_set_epi32(15, 14, 11, 10, 7, 6, 3, 2, 13, 12, 9, 8, 5, 4, 1, 0),
      _mm512_madd_epi16(w, _mm512_set1_epi32(0x00012710)));
  const auto neg = static_cast<__mmask16>(r.neg >> (16 * h));
  return _mm512_mask_sub_epi32(v, neg, _mm512_setzero_si512(), v);
}

} // namespace

bool clean(const char *p, clean_numbers &out) {
  const __m512i z = _mm512_loadu_si512(p);
  const uint64_t lfs = bits(_mm512_cmpeq_epi8_mask(z, _mm512_set1_epi8('\n')));
  if (lfs == 0)
    return false;
#if defined(__x86_64__)
  const unsigned at = static_cast<unsigned>(_tzcnt_u64(lfs));
#else
  // GCC calls a library function for a 64-bit count on a 32-bit target, and
  // saves and restores the vector registers around it. TZCNT gives 32 for 0:
  // the upper half's count is added only then, without a branch on the line's
  // length.
  const unsigned lo = _tzcnt_u32(static_cast<uint32_t>(lfs));
  const unsigned at = lo + (_tzcnt_u32(static_cast<uint32_t>(lfs >> 32)) & (0u - (lo >> 5)));
#endif
  const __m512i cls = _mm512_permutexvar_epi8(z, _mm512_load_si512(classes.of));
  const __mmask64 low = _mm512_testn_epi8_mask(z, _mm512_set1_epi8(static_cast<char>(0xC0)));
  const uint64_t dig = bits(_mm512_mask_test_epi8_mask(low, cls, _mm512_set1_epi8(digit)));
  const uint64_t ok =
      bits(_mm512_mask_test_epi8_mask(low, cls, _mm512_set1_epi8(digit | space | minus)));
  const uint64_t mns = bits(_mm512_mask_test_epi8_mask(low, cls, _mm512_set1_epi8(minus)));
  const uint64_t lf = lfs & (0 - lfs);
  const uint64_t inside = lf - 1;
  // The one other byte allowed is a CR directly before the LF.
  const uint64_t bad = inside & ~ok;
  if (bad != 0 && (bad != lf >> 1 || p[at - 1] != '\r'))
    return false;
  const uint64_t dg = dig & inside;
  const uint64_t starts = dg & ~(dg << 1);
  if ((mns & inside & ~(starts >> 1)) != 0) // a minus not directly before a digit
    return false;
  const uint64_t ends = dg & ~(dg >> 1);

  const __m512i index = _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928,
                                         0x2726252423222120, 0x1F1E1D1C1B1A1918, 0x1716151413121110,
                                         0x0F0E0D0C0B0A0908, 0x0706050403020100);
  runs r;
  r.s = _mm512_maskz_compress_epi8(_cvtu64_mask64(starts), index);
  r.e = _mm512_maskz_compress_epi8(_cvtu64_mask64(ends), index);
  if (_mm512_cmpgt_epi8_mask(_mm512_sub_epi8(r.e, r.s), _mm512_set1_epi8(7)) != 0)
    return false; // a run of nine digits or more
  r.t = _mm512_sub_epi8(z, _mm512_set1_epi8('0'));
  r.neg = static_cast<uint32_t>(pext(mns << 1, starts));
  const auto n = static_cast<unsigned>(_mm_popcnt_u32(static_cast<uint32_t>(starts)) +
                                       _mm_popcnt_u32(static_cast<uint32_t>(starts >> 32)));
  // The amounts are the numbers from the third on: bit i of `amount` for number i.
  // One group takes the numbers of nearly every line; lines of more than 16
  // numbers take a second.
  const uint32_t amount = static_cast<uint32_t>((uint64_t(1) << n) - 1) & ~uint32_t(3);
  const __m512i v0 = group(r, 0);
  _mm512_storeu_si512(out.v, v0);
  __m512i sum = _mm512_maskz_mov_epi32(static_cast<__mmask16>(amount), v0);
  if (n > 16) {
    const __m512i v1 = group(r, 1);
    _mm512_storeu_si512(out.v + 16, v1);
    sum = _mm512_mask_add_epi32(sum, static_cast<__mmask16>(amount >> 16), sum, v1);
  }
  __m256i s8 = _mm256_add_epi32(_mm512_castsi512_si256(sum), _mm512_extracti64x4_epi64(sum, 1));
  __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(s8), _mm256_extracti128_si256(s8, 1));
  s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0x4E));
  s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0xB1));
  out.n = n;
  out.sum = static_cast<uint32_t>(_mm_cvtsi128_si32(s4));
  out.lf = p + at;
  return true;
}

} // namespace avx512
} // namespace payfile_internal
