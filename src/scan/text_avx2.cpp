// The text of balances with AVX2: text_generic.h over a layer of 256-bit
// vectors, four balances, eight numbers, at a time. Each number's text is put
// together by byte shuffles of its 128-bit lane (sign, ten digits, separator)
// and moved past its leading zeros by one more shuffle from a table by its
// length.
//
// Compiled with those instructions enabled: this file includes only headers
// without inline functions of external linkage (text_generic.h keeps its own
// in an unnamed namespace) or whose inline functions are always inlined (the
// intrinsics), and keeps its layer in an unnamed namespace; no object here has
// a dynamic initializer.
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

#include "text_generic.h"

namespace payfile_internal {
namespace avx2 {

namespace {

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

struct layer {
  using vec = __m256i;
  static constexpr std::size_t balances = 4;

  // Beside each number's two highest digits: '-' and what follows the number,
  // the separator after an Asz (even places) and the line end's first byte
  // after a sum (odd ones); its second byte, if any, goes to byte 12.
  struct shape {
    explicit shape(const balance_form &f)
        : constants(_mm256_setr_epi32(after(f.separator[0]), after(f.end[0]), after(f.separator[0]),
                                      after(f.end[0]), after(f.separator[0]), after(f.end[0]),
                                      after(f.separator[0]), after(f.end[0]))),
          two(f.end_size == 2 ? 1 : 0),
          second(_mm_slli_si128(_mm_cvtsi32_si128(two != 0 ? byte(f.end[1]) : 0), 12)),
          // The mark's 64 readable bytes; what follows it is written over.
          mark0(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(f.mark))),
          mark1(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(f.mark + 32))),
          size(f.mark_size) {}
    static int byte(char c) { return static_cast<int>(static_cast<unsigned char>(c)); }
    static int after(char c) { return ('-' << 16) | byte(c) << 24; }
    __m256i constants;
    unsigned two;
    __m128i second;
    __m256i mark0, mark1;
    std::size_t size;
  };

  static vec load(const run *r) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r)); }
  static vec abs(vec a) { return _mm256_abs_epi32(a); }
  static vec set32(std::int32_t c) { return _mm256_set1_epi32(c); }
  static vec add32(vec a, vec b) { return _mm256_add_epi32(a, b); }
  static vec sub32(vec a, vec b) { return _mm256_sub_epi32(a, b); }
  static vec mullo32(vec a, vec b) { return _mm256_mullo_epi32(a, b); }
  static vec or_(vec a, vec b) { return _mm256_or_si256(a, b); }
  static vec srli32(vec a, int s) { return _mm256_srli_epi32(a, s); }
  static vec slli32(vec a, int s) { return _mm256_slli_epi32(a, s); }
  static vec set64(std::uint64_t c) { return _mm256_set1_epi64x(static_cast<long long>(c)); }
  static vec mul_u32(vec a, vec b) { return _mm256_mul_epu32(a, b); }
  static vec srli64(vec a, int s) { return _mm256_srli_epi64(a, s); }
  static vec slli64(vec a, int s) { return _mm256_slli_epi64(a, s); }
  static vec set16(std::int16_t c) { return _mm256_set1_epi16(c); }
  static vec add16(vec a, vec b) { return _mm256_add_epi16(a, b); }
  static vec sub16(vec a, vec b) { return _mm256_sub_epi16(a, b); }
  static vec mullo16(vec a, vec b) { return _mm256_mullo_epi16(a, b); }
  static vec srli16(vec a, int s) { return _mm256_srli_epi16(a, s); }
  static vec slli16(vec a, int s) { return _mm256_slli_epi16(a, s); }
  static vec add8(vec a, vec b) { return _mm256_add_epi8(a, b); }
  static vec set8(char c) { return _mm256_set1_epi8(c); }
  // Numbers 0, 1 | 4, 5 and 2, 3 | 6, 7, a 64-bit lane each.
  static vec pair_lo(vec a, vec b) { return _mm256_unpacklo_epi32(a, b); }
  static vec pair_hi(vec a, vec b) { return _mm256_unpackhi_epi32(a, b); }
  // Compared unsigned, as signed with the sign bits flipped.
  static vec count_reached(vec length, vec u, std::uint32_t power) {
    return _mm256_sub_epi32(
        length, _mm256_cmpgt_epi32(_mm256_xor_si256(u, _mm256_set1_epi32(INT32_MIN)),
                                   _mm256_set1_epi32(static_cast<int>(power - 1) ^ INT32_MIN)));
  }

  template <bool marked>
  static char *put(char *q, const shape &f, const generic::numbers<layer> &x) {
    alignas(32) std::uint32_t lengths[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lengths), x.length);
    const auto negative = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(x.v)));
    for (int j = 0; j < 8; ++j) {
      const int k = j % 4;
      const bool sum = j % 2 == 1;
      if (marked && !sum) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), f.mark0);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), f.mark1);
        q += f.size;
      }
      const __m256i d = k < 2 ? x.low : x.high;
      const __m128i dl = j < 4 ? _mm256_castsi256_si128(d) : _mm256_extracti128_si256(d, 1);
      const __m128i tl = j < 4 ? _mm256_castsi256_si128(x.top) : _mm256_extracti128_si256(x.top, 1);
      __m128i whole = _mm_or_si128(
          _mm_shuffle_epi8(dl, _mm_load_si128(reinterpret_cast<const __m128i *>(table.digits[k]))),
          _mm_shuffle_epi8(tl, _mm_load_si128(reinterpret_cast<const __m128i *>(table.top[k]))));
      if (sum)
        whole = _mm_or_si128(whole, f.second);
      const unsigned neg = negative >> j & 1;
      const unsigned len = lengths[j];
      const unsigned extra = sum ? f.two : 0;
      _mm_storeu_si128(reinterpret_cast<__m128i *>(q),
                       _mm_shuffle_epi8(whole, _mm_load_si128(reinterpret_cast<const __m128i *>(
                                                   table.keep[neg][extra][len]))));
      q += len + 1 + neg + extra;
    }
    return q;
  }
};

} // namespace

std::size_t put_balances(char *&out, const run *r, std::size_t n, const balance_form &form) {
  return generic::put_balances<layer>(out, r, n, form);
}

} // namespace avx2
} // namespace payfile_internal
