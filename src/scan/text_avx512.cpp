// The text of balances with AVX-512 (F, BW, VBMI, VBMI2): eight balances, sixteen
// numbers, at a time. Each number is split by multiplying with reciprocals into
// its two highest digits and two groups of four, the groups into digits in
// 16-bit lanes as the scalar writer does in one register; the digits go to a
// 16-byte slot a number (sign, ten digits, separator) by one byte permutation,
// and a compression by each number's length drops the sign of a positive
// number and the leading zeros.
//
// Compiled with those instructions enabled: this file includes only headers
// without inline functions of its own (block.h) or whose inline functions are
// always inlined (the intrinsics), and no object here has a dynamic initializer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include "block.h"

namespace payfile_internal {
namespace avx512 {

namespace {

inline unsigned popcount(std::uint64_t v) {
#if defined(__x86_64__)
  return static_cast<unsigned>(_mm_popcnt_u64(v));
#else
  return static_cast<unsigned>(_mm_popcnt_u32(static_cast<std::uint32_t>(v)) +
                               _mm_popcnt_u32(static_cast<std::uint32_t>(v >> 32)));
#endif
}

// The quotients of 16 unsigned 32-bit lanes by d, as floor(u * m / 2^s) with
// 64-bit products: m and s such that this is exact for every u below the
// lanes' bound (checked where it is used).
inline __m512i divide(__m512i u, std::uint32_t m, unsigned s) {
  const __m512i mm = _mm512_set1_epi64(m);
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(u, mm), s);
  const __m512i odd = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(u, 32), mm), s);
  return _mm512_or_si512(even, _mm512_slli_epi64(odd, 32));
}

// Eight numbers below 10^8 as their eight digits' characters, a 64-bit lane
// each, most significant first: each lane of `merged` holds a number's first
// four digits (below 10^4) in its low 32 bits and its last four in its high.
inline __m512i eight_digits(__m512i merged) {
  // Per 32-bit lane: the hundreds and the rest, as two 16-bit halves.
  const __m512i top = _mm512_srli_epi32(_mm512_mullo_epi32(merged, _mm512_set1_epi32(10486)), 20);
  const __m512i hundreds = _mm512_add_epi32(
      _mm512_slli_epi32(_mm512_sub_epi32(merged, _mm512_mullo_epi32(top, _mm512_set1_epi32(100))),
                        16),
      top);
  // Per 16-bit lane: the tens digit in the low byte, the ones in the high.
  const __m512i tens = _mm512_srli_epi16(_mm512_mullo_epi16(hundreds, _mm512_set1_epi16(103)), 10);
  const __m512i ones = _mm512_sub_epi16(hundreds, _mm512_mullo_epi16(tens, _mm512_set1_epi16(10)));
  return _mm512_add_epi8(_mm512_add_epi16(tens, _mm512_slli_epi16(ones, 8)), _mm512_set1_epi8('0'));
}

// The byte permutation of one group of four numbers into 16-byte slots: the
// sign at byte 0, the two highest digits, the eight others, the separator at
// byte 11 (and the line end's second byte at 12). Indices below 64 take from the digits of eight
// numbers (8 bytes each), from 64 on from the highest digits (4 bytes a number, the two digits
// first) with the constants beside them.
struct slot_index {
  alignas(64) unsigned char b[4][64];
};

constexpr slot_index make_index() {
  slot_index x{};
  for (int g = 0; g < 4; ++g)
    for (std::size_t s = 0; s < 4; ++s) {
      const int number = 4 * g + static_cast<int>(s); // 0 to 15
      const int in_eight = number % 8;
      unsigned char *o = x.b[g] + 16 * s;
      o[0] = 64 + 2; // '-'
      o[1] = static_cast<unsigned char>(64 + 4 * number);
      o[2] = static_cast<unsigned char>(64 + 4 * number + 1);
      for (int d = 0; d < 8; ++d)
        o[3 + d] = static_cast<unsigned char>(8 * in_eight + d);
      // The separator after an Asz; the line end's one or two bytes after a sum.
      o[11] = number % 2 == 0 ? 64 + 3 : 64 + 6;
      o[12] = number % 2 == 0 ? 64 + 2 : 64 + 7;
      for (int k = 13; k < 16; ++k)
        o[k] = 64 + 2;
    }
  return x;
}
constexpr slot_index slots = make_index();

// The runs' text, with `mark` (its first `mark_size` bytes, up to 64) in
// front of each balance when `marked`.
template <bool marked>
std::size_t write(char *&out, const run *r, std::size_t n, const balance_form &f) {
  static_assert(sizeof(run) == 8, "a run is two 32-bit numbers");
  char *q = out;
  const __m512i zero = _mm512_setzero_si512();
  // The constants beside the highest digits: byte 2 of lane 0 '-', byte 3 the
  // separator, bytes 2 and 3 of lane 1 the line end.
  const auto byte = [](char c) { return static_cast<int>(static_cast<unsigned char>(c)); };
  const bool two = f.end_size == 2;
  const __m512i constants =
      _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       byte(f.end[0]) << 16 | (two ? byte(f.end[1]) : 0) << 24,
                       ('-' << 16) | byte(f.separator[0]) << 24);
  // The slot bit of the line end's second byte, in the lanes of the sums.
  const __m512i second = _mm512_maskz_mov_epi32(two ? 0xAAAA : 0, _mm512_set1_epi32(1 << 12));
  const std::uint64_t mark_bytes = f.mark_size >= 64 ? ~0ull : (1ull << f.mark_size) - 1;
  const __m512i mark = marked ? _mm512_maskz_loadu_epi8(_cvtu64_mask64(mark_bytes), f.mark) : zero;
  const auto size = static_cast<unsigned>(f.mark_size);
  const __m512i from_hi =
      _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
  const __m512i from_lo = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i v = _mm512_loadu_si512(r + i); // Asz, sum, Asz, sum, ...
    const __mmask16 negative = _mm512_cmplt_epi32_mask(v, zero);
    const __m512i u = _mm512_abs_epi32(v); // INT_MIN gives 2^31, right as unsigned
    // u / 10^8 for every u < 2^32: 1441151881 * 10^8 - 2^57 < 2^25.
    const __m512i high = divide(u, 1441151881u, 57);
    const __m512i rest =
        _mm512_sub_epi32(u, _mm512_mullo_epi32(high, _mm512_set1_epi32(100000000)));
    // rest / 10^4 for every rest < 2^27: 109951163 * 10^4 - 2^40 < 2^13.
    const __m512i a = divide(rest, 109951163u, 40);
    const __m512i b = _mm512_sub_epi32(rest, _mm512_mullo_epi32(a, _mm512_set1_epi32(10000)));
    const __m512i digits_lo = eight_digits(_mm512_permutex2var_epi32(a, from_lo, b));
    const __m512i digits_hi = eight_digits(_mm512_permutex2var_epi32(a, from_hi, b));
    // The highest two digits (high < 43), bytes 0 and 1 of each lane.
    const __m512i tens = _mm512_srli_epi32(_mm512_mullo_epi32(high, _mm512_set1_epi32(103)), 10);
    const __m512i ones = _mm512_sub_epi32(high, _mm512_mullo_epi32(tens, _mm512_set1_epi32(10)));
    const __m512i top =
        _mm512_or_si512(_mm512_add_epi32(_mm512_add_epi32(tens, _mm512_slli_epi32(ones, 8)),
                                         _mm512_set1_epi32('0' | '0' << 8)),
                        constants);
    // Each number's digits: 1 plus the powers of ten up to 10^9 that it reaches.
    __m512i length = _mm512_set1_epi32(1);
    std::uint32_t power = 10;
    for (int k = 1; k <= 9; ++k, power *= 10)
      length = _mm512_mask_add_epi32(
          length, _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(static_cast<int>(power))), length,
          _mm512_set1_epi32(1));
    // What a slot keeps: the sign when negative, the last `length` digits of
    // bytes 1 to 10, the separator or line end.
    const __m512i digits_kept = _mm512_or_si512(
        _mm512_sub_epi32(_mm512_set1_epi32(1 << 12),
                         _mm512_sllv_epi32(_mm512_set1_epi32(1),
                                           _mm512_sub_epi32(_mm512_set1_epi32(11), length))),
        second);
    const __m512i keep =
        _mm512_mask_or_epi32(digits_kept, negative, digits_kept, _mm512_set1_epi32(1));
    alignas(32) std::uint64_t masks[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(masks), _mm512_cvtepi32_epi16(keep));
    for (int g = 0; g < 4; ++g) {
      const __m512i index = _mm512_load_si512(slots.b[g]);
      const __m512i text = _mm512_permutex2var_epi8(g < 2 ? digits_lo : digits_hi, index, top);
      if (marked) {
        // Bytes 0 to 31 are the group's first balance, 32 to 63 its second.
        const std::uint64_t first = masks[g] & 0xFFFFFFFFu, then = masks[g] & ~0xFFFFFFFFull;
        _mm512_storeu_si512(q, mark);
        q += size;
        _mm512_storeu_si512(q, _mm512_maskz_compress_epi8(_cvtu64_mask64(first), text));
        q += popcount(first);
        _mm512_storeu_si512(q, mark);
        q += size;
        _mm512_storeu_si512(q, _mm512_maskz_compress_epi8(_cvtu64_mask64(then), text));
        q += popcount(then);
      } else {
        _mm512_storeu_si512(q, _mm512_maskz_compress_epi8(_cvtu64_mask64(masks[g]), text));
        q += popcount(masks[g]);
      }
    }
  }
  out = q;
  return i;
}

} // namespace

std::size_t put_balances(char *&out, const run *r, std::size_t n, const balance_form &form) {
  if (form.separator_size != 1 || form.end_size > 2 || form.mark_size > 64)
    return 0;
  return form.mark_size > 0 ? write<true>(out, r, n, form) : write<false>(out, r, n, form);
}

} // namespace avx512
} // namespace payfile_internal
