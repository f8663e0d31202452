// The text of balances with AVX-512 (F, BW, VBMI, VBMI2): text_generic.h over a
// layer of 512-bit vectors, eight balances, sixteen numbers, at a time. The
// digits go to a 16-byte slot a number (sign, ten digits, separator) by one
// byte permutation, and a compression by each number's length drops the sign
// of a positive number and the leading zeros.
//
// Compiled with those instructions enabled: this file includes only headers
// without inline functions of external linkage (text_generic.h and
// level_avx512.h keep theirs in an unnamed namespace) or whose inline functions
// are always inlined (the intrinsics), and keeps its layer in an unnamed
// namespace; no object here has a dynamic initializer.
#include <cstddef>
#include <cstdint>

#include "level_avx512.h"
#include "text_generic.h"

namespace payfile_internal {
namespace avx512 {

namespace {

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

struct layer {
  using vec = __m512i;
  static constexpr std::size_t balances = 8;

  struct shape {
    explicit shape(const balance_form &f)
        : two(f.end_size == 2),
          // The constants beside the highest digits: byte 2 of lane 0 '-', byte
          // 3 the separator, bytes 2 and 3 of lane 1 the line end.
          constants(_mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     byte(f.end[0]) << 16 | (two ? byte(f.end[1]) : 0) << 24,
                                     ('-' << 16) | byte(f.separator[0]) << 24)),
          // The slot bit of the line end's second byte, in the lanes of the sums.
          second(_mm512_maskz_mov_epi32(two ? 0xAAAA : 0, _mm512_set1_epi32(1 << 12))),
          mark(_mm512_maskz_loadu_epi8(
              _cvtu64_mask64(f.mark_size >= 64 ? ~0ull : (1ull << f.mark_size) - 1), f.mark)),
          size(static_cast<unsigned>(f.mark_size)) {}
    static int byte(char c) { return static_cast<int>(static_cast<unsigned char>(c)); }
    bool two;
    __m512i constants, second, mark;
    unsigned size;
  };

  static vec load(const run *r) { return _mm512_loadu_si512(r); }
  static vec abs(vec a) { return _mm512_abs_epi32(a); }
  static vec set32(std::int32_t c) { return _mm512_set1_epi32(c); }
  static vec add32(vec a, vec b) { return _mm512_add_epi32(a, b); }
  static vec sub32(vec a, vec b) { return _mm512_sub_epi32(a, b); }
  static vec mullo32(vec a, vec b) { return _mm512_mullo_epi32(a, b); }
  static vec or_(vec a, vec b) { return _mm512_or_si512(a, b); }
  static vec srli32(vec a, int s) { return _mm512_srli_epi32(a, static_cast<unsigned>(s)); }
  static vec slli32(vec a, int s) { return _mm512_slli_epi32(a, static_cast<unsigned>(s)); }
  static vec set64(std::uint64_t c) { return _mm512_set1_epi64(static_cast<long long>(c)); }
  static vec mul_u32(vec a, vec b) { return _mm512_mul_epu32(a, b); }
  static vec srli64(vec a, int s) { return _mm512_srli_epi64(a, static_cast<unsigned>(s)); }
  static vec slli64(vec a, int s) { return _mm512_slli_epi64(a, static_cast<unsigned>(s)); }
  static vec set16(std::int16_t c) { return _mm512_set1_epi16(c); }
  static vec add16(vec a, vec b) { return _mm512_add_epi16(a, b); }
  static vec sub16(vec a, vec b) { return _mm512_sub_epi16(a, b); }
  static vec mullo16(vec a, vec b) { return _mm512_mullo_epi16(a, b); }
  // The count's type differs between compilers (int, unsigned): an unsigned
  // char converts to either without a sign change.
  static vec srli16(vec a, int s) { return _mm512_srli_epi16(a, static_cast<unsigned char>(s)); }
  static vec slli16(vec a, int s) { return _mm512_slli_epi16(a, static_cast<unsigned char>(s)); }
  static vec add8(vec a, vec b) { return _mm512_add_epi8(a, b); }
  static vec set8(char c) { return _mm512_set1_epi8(c); }
  // Numbers 0 to 7 and 8 to 15, a 64-bit lane each.
  static vec pair_lo(vec a, vec b) {
    return _mm512_permutex2var_epi32(
        a, _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0), b);
  }
  static vec pair_hi(vec a, vec b) {
    return _mm512_permutex2var_epi32(
        a, _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8), b);
  }
  static vec count_reached(vec length, vec u, std::uint32_t power) {
    return _mm512_mask_add_epi32(
        length, _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(static_cast<int>(power))), length,
        _mm512_set1_epi32(1));
  }

  template <bool marked>
  static char *put(char *q, const shape &f, const generic::numbers<layer> &x) {
    const __mmask16 negative = _mm512_cmplt_epi32_mask(x.v, _mm512_setzero_si512());
    // What a slot keeps: the sign when negative, the last `length` digits of
    // bytes 1 to 10, the separator or line end.
    const __m512i digits_kept = _mm512_or_si512(
        _mm512_sub_epi32(_mm512_set1_epi32(1 << 12),
                         _mm512_sllv_epi32(_mm512_set1_epi32(1),
                                           _mm512_sub_epi32(_mm512_set1_epi32(11), x.length))),
        f.second);
    const __m512i keep =
        _mm512_mask_or_epi32(digits_kept, negative, digits_kept, _mm512_set1_epi32(1));
    alignas(32) std::uint64_t masks[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(masks), _mm512_cvtepi32_epi16(keep));
    for (int g = 0; g < 4; ++g) {
      const __m512i index = _mm512_load_si512(slots.b[g]);
      const __m512i text = _mm512_permutex2var_epi8(g < 2 ? x.low : x.high, index, x.top);
      if (marked) {
        // Bytes 0 to 31 are the group's first balance, 32 to 63 its second.
        const std::uint64_t first = masks[g] & 0xFFFFFFFFu, then = masks[g] & ~0xFFFFFFFFull;
        _mm512_storeu_si512(q, f.mark);
        q += f.size;
        _mm512_storeu_si512(q, _mm512_maskz_compress_epi8(_cvtu64_mask64(first), text));
        q += popcount(first);
        _mm512_storeu_si512(q, f.mark);
        q += f.size;
        _mm512_storeu_si512(q, _mm512_maskz_compress_epi8(_cvtu64_mask64(then), text));
        q += popcount(then);
      } else {
        _mm512_storeu_si512(q, _mm512_maskz_compress_epi8(_cvtu64_mask64(masks[g]), text));
        q += popcount(masks[g]);
      }
    }
    return q;
  }
};

} // namespace

std::size_t put_balances(char *&out, const run *r, std::size_t n, const balance_form &form) {
  return generic::put_balances<layer>(out, r, n, form);
}

} // namespace avx512
} // namespace payfile_internal
