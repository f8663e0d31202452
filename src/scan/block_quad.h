// The four-lane operations of block_generic.h's slot conversion with SSE2's
// 128-bit integer vectors, for the x86 layers that convert four numbers at a
// time. Included by level files only, after their intrinsics' header; like
// block_generic.h, everything here has internal linkage.
#include <cstdint>
#include <emmintrin.h>

namespace payfile_internal {
namespace {
namespace generic {

// Lane i is all ones where bit i of the index is set.
struct lane_table {
  alignas(16) std::int32_t of[16][4];
};
constexpr lane_table make_lanes() {
  lane_table t{};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 4; ++j)
      t.of[i][j] = (i >> j & 1) != 0 ? -1 : 0;
  return t;
}
constexpr lane_table lanes = make_lanes();

struct sse_quad {
  using quad = __m128i;
  static constexpr bool marked_copy = false;
  static quad lanes_of(unsigned four) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(lanes.of[four]));
  }
  static quad negate(quad v, unsigned four) {
    const quad neg = lanes_of(four);
    return _mm_sub_epi32(_mm_xor_si128(v, neg), neg);
  }
  static quad keep(quad v, unsigned four) { return _mm_and_si128(v, lanes_of(four)); }
  static quad add(quad a, quad b) { return _mm_add_epi32(a, b); }
  static quad prefix(quad v) {
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    return _mm_add_epi32(v, _mm_slli_si128(v, 8));
  }
  static quad last(quad v) { return _mm_shuffle_epi32(v, 0xFF); }
  static quad zero() { return _mm_setzero_si128(); }
  static void store(std::uint32_t *to, quad v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), v);
  }
  static std::uint32_t low(quad v) { return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)); }
};

} // namespace generic
} // namespace
} // namespace payfile_internal
