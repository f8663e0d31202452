// The text of balances with AVX2: four balances, eight numbers, at a time. The
// digits come as in the AVX-512 writer, by multiplying with reciprocals in
// vector lanes; each number's text is then put together by byte shuffles of
// its 128-bit lane (sign, ten digits, separator) and moved past its leading
// zeros by one more shuffle from a table by its length.
//
// Compiled with those instructions enabled: this file includes only headers
// without inline functions of its own (block.h) or whose inline functions are
// always inlined (the intrinsics), and no object here has a dynamic initializer.
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

#include "block.h"

namespace payfile_internal {
namespace avx2 {

namespace {

// The quotients of 8 unsigned 32-bit lanes by d, as floor(u * m / 2^s) with
// 64-bit products (see the AVX-512 writer for m and s).
inline __m256i divide(__m256i u, std::uint32_t m, unsigned s) {
  const __m256i mm = _mm256_set1_epi64x(m);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(u, mm), static_cast<int>(s));
  const __m256i odd =
      _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(u, 32), mm), static_cast<int>(s));
  return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

// Four numbers below 10^8 as their eight digits' characters, a 64-bit lane
// each, most significant first: each lane of `merged` holds a number's first
// four digits (below 10^4) in its low 32 bits and its last four in its high.
inline __m256i eight_digits(__m256i merged) {
  const __m256i top = _mm256_srli_epi32(_mm256_mullo_epi32(merged, _mm256_set1_epi32(10486)), 20);
  const __m256i hundreds = _mm256_add_epi32(
      _mm256_slli_epi32(_mm256_sub_epi32(merged, _mm256_mullo_epi32(top, _mm256_set1_epi32(100))),
                        16),
      top);
  const __m256i tens = _mm256_srli_epi16(_mm256_mullo_epi16(hundreds, _mm256_set1_epi16(103)), 10);
  const __m256i ones = _mm256_sub_epi16(hundreds, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
  return _mm256_add_epi8(_mm256_add_epi16(tens, _mm256_slli_epi16(ones, 8)), _mm256_set1_epi8('0'));
}

// The shuffles: `digits[k]` and `top[k]` put the number at place k of its
// 128-bit lane together as sign, two highest digits, eight digits and
// separator (bytes 0 to 11, a line end's second byte at 12); `keep[negative][two]
// [length]` then takes the sign when negative and the last `length` digits with
// the separator, and byte 12 too when `two`, to the front.
struct shuffles {
  alignas(16) unsigned char digits[4][16];
  alignas(16) unsigned char top[4][16];
  alignas(16) unsigned char keep[2][2][11][16];
};

constexpr shuffles make_shuffles() {
  shuffles x{};
  for (int k = 0; k < 4; ++k) {
    for (int b = 0; b < 16; ++b)
      x.digits[k][b] = x.top[k][b] = 0x80; // a zero byte
    for (int d = 0; d < 8; ++d)
      x.digits[k][3 + d] = static_cast<unsigned char>(8 * (k % 2) + d);
    x.top[k][0] = static_cast<unsigned char>(4 * k + 2); // '-'
    x.top[k][1] = static_cast<unsigned char>(4 * k);
    x.top[k][2] = static_cast<unsigned char>(4 * k + 1);
    x.top[k][11] = static_cast<unsigned char>(4 * k + 3); // the separator
  }
  for (int negative = 0; negative < 2; ++negative)
    for (int two = 0; two < 2; ++two)
      for (int length = 1; length <= 10; ++length) {
        unsigned char *o = x.keep[negative][two][length];
        for (int b = 0; b < 16; ++b)
          o[b] = 0x80;
        int at = 0;
        if (negative != 0)
          o[at++] = 0;
        for (int b = 11 - length; b <= 11 + two; ++b)
          o[at++] = static_cast<unsigned char>(b);
      }
  return x;
}
constexpr shuffles table = make_shuffles();

// The runs' text, with the form's mark (up to 64 bytes) in front of each
// balance when `marked`.
template <bool marked>
std::size_t write(char *&out, const run *r, std::size_t n, const balance_form &f) {
  static_assert(sizeof(run) == 8, "a run is two 32-bit numbers");
  char *q = out;
  const auto byte = [](char c) { return static_cast<int>(static_cast<unsigned char>(c)); };
  // Beside each number's two highest digits: '-' and what follows the number,
  // the separator after an Asz (even places) and the line end's first byte
  // after a sum (odd ones); its second byte, if any, goes to byte 12.
  const int after_asz = ('-' << 16) | byte(f.separator[0]) << 24;
  const int after_sum = ('-' << 16) | byte(f.end[0]) << 24;
  const __m256i constants = _mm256_setr_epi32(after_asz, after_sum, after_asz, after_sum, after_asz,
                                              after_sum, after_asz, after_sum);
  const unsigned two = f.end_size == 2 ? 1 : 0;
  const __m128i second = _mm_slli_si128(_mm_cvtsi32_si128(two != 0 ? byte(f.end[1]) : 0), 12);
  // The mark's 64 readable bytes; what follows it is written over.
  const __m256i mark0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(f.mark));
  const __m256i mark1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(f.mark + 32));
  const std::size_t size = f.mark_size;
  const __m256i flip = _mm256_set1_epi32(INT32_MIN);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r + i));
    const __m256i u = _mm256_abs_epi32(v); // INT_MIN gives 2^31, right as unsigned
    const __m256i high = divide(u, 1441151881u, 57);
    const __m256i rest =
        _mm256_sub_epi32(u, _mm256_mullo_epi32(high, _mm256_set1_epi32(100000000)));
    const __m256i a = divide(rest, 109951163u, 40);
    const __m256i b = _mm256_sub_epi32(rest, _mm256_mullo_epi32(a, _mm256_set1_epi32(10000)));
    // Numbers 0, 1 | 4, 5 and 2, 3 | 6, 7, a 64-bit lane each.
    const __m256i digits01 = eight_digits(_mm256_unpacklo_epi32(a, b));
    const __m256i digits23 = eight_digits(_mm256_unpackhi_epi32(a, b));
    const __m256i tens = _mm256_srli_epi32(_mm256_mullo_epi32(high, _mm256_set1_epi32(103)), 10);
    const __m256i ones = _mm256_sub_epi32(high, _mm256_mullo_epi32(tens, _mm256_set1_epi32(10)));
    const __m256i top =
        _mm256_or_si256(_mm256_add_epi32(_mm256_add_epi32(tens, _mm256_slli_epi32(ones, 8)),
                                         _mm256_set1_epi32('0' | '0' << 8)),
                        constants);
    // Lengths: 1 plus the powers of ten up to 10^9 reached, compared unsigned.
    __m256i length = _mm256_set1_epi32(1);
    const __m256i uf = _mm256_xor_si256(u, flip);
    std::uint32_t power = 10;
    for (int k = 1; k <= 9; ++k, power *= 10)
      length = _mm256_sub_epi32(
          length,
          _mm256_cmpgt_epi32(uf, _mm256_set1_epi32(static_cast<int>(power - 1) ^ INT32_MIN)));
    alignas(32) std::uint32_t lengths[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lengths), length);
    const auto negative = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
    for (int j = 0; j < 8; ++j) {
      const int k = j % 4;
      const bool sum = j % 2 == 1;
      if (marked && !sum) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), mark0);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), mark1);
        q += size;
      }
      const __m256i d = k < 2 ? digits01 : digits23;
      const __m128i dl = j < 4 ? _mm256_castsi256_si128(d) : _mm256_extracti128_si256(d, 1);
      const __m128i tl = j < 4 ? _mm256_castsi256_si128(top) : _mm256_extracti128_si256(top, 1);
      __m128i whole = _mm_or_si128(
          _mm_shuffle_epi8(dl, _mm_load_si128(reinterpret_cast<const __m128i *>(table.digits[k]))),
          _mm_shuffle_epi8(tl, _mm_load_si128(reinterpret_cast<const __m128i *>(table.top[k]))));
      if (sum)
        whole = _mm_or_si128(whole, second);
      const unsigned neg = negative >> j & 1;
      const unsigned len = lengths[j];
      const unsigned extra = sum ? two : 0;
      _mm_storeu_si128(reinterpret_cast<__m128i *>(q),
                       _mm_shuffle_epi8(whole, _mm_load_si128(reinterpret_cast<const __m128i *>(
                                                   table.keep[neg][extra][len]))));
      q += len + 1 + neg + extra;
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

} // namespace avx2
} // namespace payfile_internal
