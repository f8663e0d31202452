// The block kernel with SSE2: block_generic.h over a layer of 128-bit vectors,
// in chunks of 64 bytes, or of 32 with 32-bit masks where a 64-bit mask takes
// two of 32-bit x86's few registers. SSE2 has no byte shuffle and no byte
// multiply-add: the chunk's digit values are copied in reverse, so that a
// number's digits read forward from its last one, and widened to 16 bits before
// the multiply-adds.
//
// Everything here has internal linkage (block_generic.h and block_quad.h keep
// theirs in an unnamed namespace, as this file keeps its layer).
#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

#include "block_generic.h"
#include "block_quad.h"

namespace payfile_internal {
namespace sse2 {

namespace {

template <class M>
struct layer : generic::sse_quad, generic::reversed_copy<layer<M>, 8 * sizeof(M)> {
  using mask = M;
  static constexpr unsigned width = 8 * sizeof(M);
  static constexpr unsigned parts = width / 16;
  static constexpr unsigned batch = 4;
  struct chunk {
    __m128i v[parts];
  };
  using copy = generic::reversed_copy<layer, width>;
  using typename copy::history;
  using runs = generic::scalar_runs;

  static __m128i bytes(char c) { return _mm_set1_epi8(c); }

  static chunk load(const char *p) {
    chunk z;
    for (unsigned i = 0; i < parts; ++i)
      z.v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + std::size_t{16} * i));
    return z;
  }

  static M bits(__m128i v, unsigned i) {
    return static_cast<M>(static_cast<M>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * i));
  }

  static __m128i digits(__m128i v) {
    const __m128i t = _mm_sub_epi8(v, bytes('0'));
    return _mm_cmpeq_epi8(_mm_min_epu8(t, bytes(9)), t);
  }

  static void classify(const chunk &z, generic::classes<M> &k) {
    k = {0, 0, 0, 0, 0};
    for (unsigned i = 0; i < parts; ++i) {
      const __m128i v = z.v[i];
      const __m128i d = digits(v);
      const __m128i minus = _mm_cmpeq_epi8(v, bytes('-'));
      const __m128i cr = _mm_cmpeq_epi8(v, bytes('\r'));
      // Tab, LF, VT and FF are 9 to 12.
      const __m128i u = _mm_sub_epi8(v, bytes('\t'));
      const __m128i allowed = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(u, bytes(3)), u), _mm_cmpeq_epi8(v, bytes(' '))),
          _mm_or_si128(_mm_or_si128(d, minus), cr));
      k.digit |= bits(d, i);
      k.lf |= bits(_mm_cmpeq_epi8(v, bytes('\n')), i);
      k.minus |= bits(minus, i);
      k.cr |= bits(cr, i);
      k.allowed |= bits(allowed, i);
    }
  }

  // The 16 bytes in reverse order.
  static __m128i reverse(__m128i v) {
    v = _mm_shuffle_epi32(v, 0x1B);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  }

  // The chunk's digit values, 0xFF for every other byte, in reverse to `to`.
  static void put_reversed(const chunk &z, unsigned char *to) {
    for (unsigned i = 0; i < parts; ++i) {
      const __m128i v = z.v[i];
      const __m128i t =
          _mm_or_si128(_mm_sub_epi8(v, bytes('0')), _mm_cmpeq_epi8(digits(v), _mm_setzero_si128()));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to + width - std::size_t{16} * (i + 1)),
                       reverse(t));
    }
  }

  static __m128i slot(const history &h, unsigned e) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(copy::digits_at(h, e)));
  }

  // Two numbers' eight bytes each, the last digit first: those from the first
  // non-digit on cleared.
  static __m128i pair(const history &h, unsigned e0, unsigned e1) {
    const __m128i x = _mm_unpacklo_epi64(slot(h, e0), slot(h, e1));
    const __m128i stop = _mm_cmpeq_epi8(x, _mm_set1_epi8(-1));
    return _mm_and_si128(_mm_andnot_si128(stop, x), _mm_sub_epi64(stop, _mm_set1_epi64x(1)));
  }

  // The digits summed pairwise, to 16 bits (1, 10), then by multiply-adds,
  // (1, 100) and the halves by (1, 10000).
  static __m128i tens(__m128i x) {
    const __m128i even = _mm_and_si128(x, _mm_set1_epi16(0xFF));
    return _mm_add_epi16(even, _mm_mullo_epi16(_mm_srli_epi16(x, 8), _mm_set1_epi16(10)));
  }

  static quad convert4(const history &h, unsigned e0, unsigned e1, unsigned e2, unsigned e3) {
    const __m128i hundred = _mm_set1_epi32(0x00640001);
    const __m128i lo = _mm_madd_epi16(tens(pair(h, e0, e1)), hundred);
    const __m128i hi = _mm_madd_epi16(tens(pair(h, e2, e3)), hundred);
    return _mm_madd_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi32(0x27100001));
  }
};

} // namespace

const char *scan_block(const char *p, const char *end, block_runs &r) {
  return generic::scan_block<layer<generic::native_mask>>(p, end, r);
}

} // namespace sse2
} // namespace payfile_internal
