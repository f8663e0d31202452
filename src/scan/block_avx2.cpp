// The block kernel with AVX2 and BMI: block_generic.h over a layer of 256-bit
// vectors. A 64-byte chunk is classified by two loads (32-bit x86: a 32-byte
// chunk by one); its numbers are converted four at a time from a copy of the
// chunk's digit values, eight bytes ending at each last digit, by a byte shuffle
// and two multiply-adds. No PEXT: processors before AMD's Zen 3 have AVX2 and
// BMI2 but take hundreds of cycles for it, so a number's sign and whether it is
// an amount are marked in the copy at its last digit.
//
// Compiled with those instructions enabled, so this file includes only headers
// without inline functions of external linkage (block_generic.h keeps its own
// in an unnamed namespace) or whose inline functions are always inlined (the
// intrinsics), and keeps its layer in an unnamed namespace: anything else
// compiled here could be kept by the linker for callers on every processor. No
// object here has a dynamic initializer, for the same reason.
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

#include "block_generic.h"
#include "block_quad.h"

namespace payfile_internal {
namespace avx2 {

namespace {

template <class M>
struct layer : generic::sse_quad, generic::forward_copy<layer<M>, 8 * sizeof(M), 0x80> {
  using mask = M;
  static constexpr unsigned width = 8 * sizeof(M);
  static constexpr unsigned parts = width / 32;
  static constexpr unsigned batch = 4;
  struct chunk {
    __m256i v[parts];
  };
  // The chunk's bytes at 8, those of the last 8 bytes of the chunk before at 0
  // (none before the stretch), room after for the slots past the last number:
  // a digit's value, 0x80 for every other byte, and at a number's last digit
  // 0x10 when it is negative and 0x20 when it is an amount.
  using copy = generic::forward_copy<layer, width, 0x80>;
  using typename copy::history;
  using runs = generic::scalar_runs;
  static constexpr bool marked_copy = true;

  static __m256i bytes(char c) { return _mm256_set1_epi8(c); }

  // The masks of the parts, part i at bit 32i.
  template <class F> static M bits(const chunk &z, F &&f) {
    M m = 0;
    for (unsigned i = 0; i < parts; ++i)
      m |= static_cast<M>(static_cast<M>(static_cast<uint32_t>(_mm256_movemask_epi8(f(z.v[i]))))
                          << (32 * i));
    return m;
  }

  // Digits' values, 0x80 for every other byte.
  static __m256i values(__m256i v, __m256i &digit) {
    const __m256i t = _mm256_sub_epi8(v, bytes('0'));
    digit = _mm256_cmpeq_epi8(_mm256_min_epu8(t, bytes(9)), t);
    return _mm256_blendv_epi8(bytes(static_cast<char>(0x80)), t, digit);
  }

  // Byte i all ones where bit i of m is set.
  static __m256i spread(uint32_t m) {
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
    const __m256i v = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(m)),
        _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
    return _mm256_cmpeq_epi8(_mm256_and_si256(v, bit), bit);
  }

  static chunk load(const char *p) {
    chunk z;
    for (unsigned i = 0; i < parts; ++i)
      z.v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + std::size_t{32} * i));
    return z;
  }

  static void classify(const chunk &z, generic::classes<mask> &k) {
    k.digit = bits(z, [](__m256i v) {
      __m256i d;
      values(v, d);
      return d;
    });
    k.lf = bits(z, [](__m256i v) { return _mm256_cmpeq_epi8(v, bytes('\n')); });
    k.minus = bits(z, [](__m256i v) { return _mm256_cmpeq_epi8(v, bytes('-')); });
    k.cr = bits(z, [](__m256i v) { return _mm256_cmpeq_epi8(v, bytes('\r')); });
    // Tab, LF, VT and FF are 9 to 12.
    k.allowed = bits(z,
                     [](__m256i v) {
                       const __m256i u = _mm256_sub_epi8(v, bytes('\t'));
                       return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(u, bytes(3)), u),
                                              _mm256_cmpeq_epi8(v, bytes(' ')));
                     }) |
                k.digit | k.minus | k.cr;
  }

  static void put_values(const chunk &z, const generic::number_masks<mask> *m, unsigned char *to) {
    __m256i digit;
    for (unsigned i = 0; i < parts; ++i) {
      __m256i v = values(z.v[i], digit);
      if (m != nullptr) {
        const auto neg = static_cast<uint32_t>(m->negative >> (32 * i));
        const auto amount = static_cast<uint32_t>(m->amounts >> (32 * i));
        v = _mm256_or_si256(v, _mm256_or_si256(_mm256_and_si256(spread(neg), bytes(0x10)),
                                               _mm256_and_si256(spread(amount), bytes(0x20))));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + std::size_t{32} * i), v);
    }
  }

  // The eight bytes of two numbers' slots: from memory, as a 32-bit build has no
  // 64-bit registers to move them through.
  static __m128i slots(const history &d, unsigned e0, unsigned e1) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(d.at + 1 + e0));
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double *>(d.at + 1 + e1)));
  }

  // Of each number's eight bytes, its last digit first, those from the first
  // non-digit on are cleared; the digits are then summed pairwise: (1, 10),
  // (1, 100), then the halves by (1, 10000). The marks of the last digit become
  // lanes of all ones, beside the values, so that one permutation packs both.
  static quad convert4(const history &d, unsigned e0, unsigned e1, unsigned e2, unsigned e3,
                       quad &amount) {
    const __m256i reverse = _mm256_setr_epi64x(0x0001020304050607, 0x08090A0B0C0D0E0F,
                                               0x0001020304050607, 0x08090A0B0C0D0E0F);
    __m256i x = _mm256_shuffle_epi8(
        _mm256_inserti128_si256(_mm256_castsi128_si256(slots(d, e0, e1)), slots(d, e2, e3), 1),
        reverse);
    const __m256i neg = _mm256_srai_epi32(_mm256_slli_epi64(x, 59), 31);
    const __m256i amounts = _mm256_srai_epi32(_mm256_slli_epi64(x, 58), 31);
    const __m256i stop = _mm256_cmpgt_epi8(_mm256_setzero_si256(), x);
    x = _mm256_and_si256(_mm256_and_si256(x, bytes(0x0F)),
                         _mm256_sub_epi64(stop, _mm256_set1_epi64x(1)));
    x = _mm256_maddubs_epi16(x, _mm256_set1_epi16(0x0A01));
    x = _mm256_madd_epi16(x, _mm256_set1_epi32(0x00640001));
    // Lanes hold the lower four digits' value in the low half; the high half's
    // carry out of it is dropped by the packing.
    x = _mm256_add_epi64(x, _mm256_mul_epu32(_mm256_srli_epi64(x, 32), _mm256_set1_epi64x(10000)));
    const __m256i pack = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i vn = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(x, neg, 0xAA), pack);
    const __m128i n = _mm256_extracti128_si256(vn, 1);
    const __m128i v = _mm_sub_epi32(_mm_xor_si128(_mm256_castsi256_si128(vn), n), n);
    amount =
        _mm_and_si128(v, _mm256_extracti128_si256(_mm256_permutevar8x32_epi32(amounts, pack), 1));
    return v;
  }
};

} // namespace

const char *scan_block(const char *p, const char *end, block_runs &r) {
  return generic::scan_block<layer<generic::native_mask>>(p, end, r);
}

} // namespace avx2
} // namespace payfile_internal
