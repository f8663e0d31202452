// The NEON level of 64-bit ARM: block_generic.h over a layer of 128-bit
// vectors in chunks of 64 bytes, and the line kernel from the same masks.
// NEON has no byte mask instruction: a chunk's compares become a 64-bit mask by
// weighting each byte with its bit and adding pairs of bytes three times. The
// digit values are copied in reverse, as the SSE2 layer does, so that a
// number's digits read forward from its last one; a byte multiply and pairwise
// widening multiply-adds then give four numbers at once.
//
// NEON is part of every 64-bit ARM processor: this file is compiled for the
// baseline. Everything here but the level's two entry points has internal
// linkage (block_generic.h keeps its own in an unnamed namespace).
#include <arm_neon.h>
#include <cstddef>
#include <cstdint>

#include "block_generic.h"
#include "clean_line.h"

namespace payfile_internal {
namespace neon {

namespace {

uint8x16_t bytes(char c) { return vdupq_n_u8(static_cast<std::uint8_t>(c)); }

// 0xFF for a decimal digit.
uint8x16_t digits(uint8x16_t v) { return vcleq_u8(vsubq_u8(v, bytes('0')), vdupq_n_u8(9)); }

// Tab, LF, VT and FF: the bytes 9 to 12.
uint8x16_t controls(uint8x16_t v) { return vcleq_u8(vsubq_u8(v, bytes('\t')), vdupq_n_u8(3)); }

// Four compares of 16 bytes, 0xFF or 0 each: their bits in the 16 bytes'
// order, four bytes each, for folded() to finish.
uint8x16_t fold(const uint8x16_t (&c)[4]) {
  const uint8x16_t w = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t ab = vpaddq_u8(vandq_u8(c[0], w), vandq_u8(c[1], w));
  const uint8x16_t cd = vpaddq_u8(vandq_u8(c[2], w), vandq_u8(c[3], w));
  return vpaddq_u8(ab, cd);
}

// The 64-bit masks of two folds: x's in lane 0, y's in lane 1.
uint64x2_t folded(uint8x16_t x, uint8x16_t y) { return vreinterpretq_u64_u8(vpaddq_u8(x, y)); }

struct chunk {
  uint8x16_t v[4];
};

chunk load(const char *p) {
  chunk z;
  for (std::size_t i = 0; i < 4; ++i)
    z.v[i] = vld1q_u8(reinterpret_cast<const std::uint8_t *>(p + 16 * i));
  return z;
}

struct layer : generic::reversed_copy<layer, 64> {
  using mask = std::uint64_t;
  static constexpr unsigned width = 64;
  static constexpr unsigned batch = 4;
  using chunk = neon::chunk;
  using copy = generic::reversed_copy<layer, width>;
  using copy::history;
  using runs = generic::scalar_runs;
  using quad = uint32x4_t;
  static constexpr bool marked_copy = false;

  static chunk load(const char *p) { return neon::load(p); }

  static void classify(const chunk &z, generic::classes<mask> &k) {
    uint8x16_t d[4], lf[4], minus[4], cr[4], allowed[4];
    for (unsigned i = 0; i < 4; ++i) {
      const uint8x16_t v = z.v[i];
      d[i] = digits(v);
      lf[i] = vceqq_u8(v, bytes('\n'));
      minus[i] = vceqq_u8(v, bytes('-'));
      cr[i] = vceqq_u8(v, bytes('\r'));
      allowed[i] = vorrq_u8(vorrq_u8(controls(v), vceqq_u8(v, bytes(' '))),
                            vorrq_u8(vorrq_u8(d[i], minus[i]), cr[i]));
    }
    const uint8x16_t a = fold(allowed);
    const uint64x2_t dl = folded(fold(d), fold(lf));
    const uint64x2_t mc = folded(fold(minus), fold(cr));
    k.digit = vgetq_lane_u64(dl, 0);
    k.lf = vgetq_lane_u64(dl, 1);
    k.minus = vgetq_lane_u64(mc, 0);
    k.cr = vgetq_lane_u64(mc, 1);
    k.allowed = vgetq_lane_u64(folded(a, a), 0);
  }

  // The chunk's digit values, 0xFF for every other byte, in reverse to `to`.
  static void put_reversed(const chunk &z, unsigned char *to) {
    const uint8x16_t back = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    for (std::size_t i = 0; i < 4; ++i) {
      const uint8x16_t v = z.v[i];
      const uint8x16_t t = vornq_u8(vsubq_u8(v, bytes('0')), digits(v));
      vst1q_u8(to + width - 16 * (i + 1), vqtbl1q_u8(t, back));
    }
  }

  static uint8x8_t slot(const history &h, unsigned e) { return vld1_u8(copy::digits_at(h, e)); }

  // Two numbers' eight bytes each, the last digit first: those from the first
  // non-digit on cleared.
  static uint8x16_t pair(const history &h, unsigned e0, unsigned e1) {
    const uint8x16_t x = vcombine_u8(slot(h, e0), slot(h, e1));
    const uint8x16_t stop = vceqq_u8(x, vdupq_n_u8(0xFF));
    const uint64x2_t below = vsubq_u64(vreinterpretq_u64_u8(stop), vdupq_n_u64(1));
    return vandq_u8(vbicq_u8(x, stop), vreinterpretq_u8_u64(below));
  }

  // Digits times (1, 10) added in pairs, which fits a byte; then those times
  // (1, 100) and the halves times (1, 10000), each widened and added in pairs.
  static quad convert4(const history &h, unsigned e0, unsigned e1, unsigned e2, unsigned e3) {
    const uint8x16_t ten = {1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10};
    const uint8x16_t hundred = {1, 100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 100};
    const uint16x8_t ten_thousand = {1, 10000, 1, 10000, 1, 10000, 1, 10000};
    const uint8x16_t twos =
        vpaddq_u8(vmulq_u8(pair(h, e0, e1), ten), vmulq_u8(pair(h, e2, e3), ten));
    const uint16x8_t fours =
        vpaddq_u16(vmull_u8(vget_low_u8(twos), vget_low_u8(hundred)), vmull_high_u8(twos, hundred));
    return vpaddq_u32(vmull_u16(vget_low_u16(fours), vget_low_u16(ten_thousand)),
                      vmull_high_u16(fours, ten_thousand));
  }

  // Lane i all ones where bit i of `four` is set.
  static quad lanes_of(unsigned four) {
    const uint32x4_t bit = {1, 2, 4, 8};
    return vtstq_u32(vdupq_n_u32(four), bit);
  }
  static quad negate(quad v, unsigned four) {
    const quad neg = lanes_of(four);
    return vsubq_u32(veorq_u32(v, neg), neg);
  }
  static quad keep(quad v, unsigned four) { return vandq_u32(v, lanes_of(four)); }
  static quad add(quad a, quad b) { return vaddq_u32(a, b); }
  static quad prefix(quad v) {
    const quad z = zero();
    v = vaddq_u32(v, vextq_u32(z, v, 3));
    return vaddq_u32(v, vextq_u32(z, v, 2));
  }
  static quad last(quad v) { return vdupq_laneq_u32(v, 3); }
  static quad zero() { return vdupq_n_u32(0); }
  static void store(std::uint32_t *to, quad v) { vst1q_u32(to, v); }
  static std::uint32_t low(quad v) { return vgetq_lane_u32(v, 0); }
};

// The masks of a line's 64 bytes, for the line kernel.
line_masks classify64(const char *p) {
  const chunk z = load(p);
  uint8x16_t lf[4], d[4], minus[4], space[4], cr[4];
  for (unsigned i = 0; i < 4; ++i) {
    const uint8x16_t v = z.v[i];
    lf[i] = vceqq_u8(v, bytes('\n'));
    d[i] = digits(v);
    minus[i] = vceqq_u8(v, bytes('-'));
    space[i] = vorrq_u8(vbicq_u8(controls(v), lf[i]), vceqq_u8(v, bytes(' ')));
    cr[i] = vceqq_u8(v, bytes('\r'));
  }
  const uint8x16_t c = fold(cr);
  const uint64x2_t ld = folded(fold(lf), fold(d));
  const uint64x2_t ms = folded(fold(minus), fold(space));
  return {vgetq_lane_u64(ld, 0), vgetq_lane_u64(ld, 1), vgetq_lane_u64(ms, 0),
          vgetq_lane_u64(ms, 1), vgetq_lane_u64(folded(c, c), 0)};
}

} // namespace

bool clean(const char *p, clean_numbers &out) { return clean_from_masks(p, classify64(p), out); }

const char *scan_block(const char *p, const char *end, block_runs &r) {
  return generic::scan_block<layer>(p, end, r);
}

} // namespace neon
} // namespace payfile_internal
