// The block kernel with AVX2 and BMI: block_generic.h over a layer of 256-bit
// vectors. A 64-byte chunk is classified by two loads; its numbers are
// converted four at a time from a copy of the chunk's digit values, eight bytes
// ending at each last digit, by a byte shuffle and two multiply-adds. No PEXT:
// processors before AMD's Zen 3 have AVX2 and BMI2 but take hundreds of cycles
// for it, so a number's flags are read from the masks by its position.
//
// Compiled with those instructions enabled, so this file includes only headers
// without inline functions of external linkage (block_generic.h keeps its own
// in an unnamed namespace) or whose inline functions are always inlined (the
// intrinsics), and keeps its layer in an unnamed namespace: anything else
// compiled here could be kept by the linker for callers on every processor. No
// object here has a dynamic initializer, for the same reason.
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "block_generic.h"
#include "block_quad.h"

namespace payfile_internal {
namespace avx2 {

namespace {

struct layer : generic::sse_quad {
  using mask = std::uint64_t;
  static constexpr unsigned width = 64;
  static constexpr unsigned batch = 4;
  struct chunk {
    __m256i lo, hi;
  };
  using history = generic::digit_copy<width>;
  using runs = generic::scalar_runs;

  static __m256i bytes(char c) { return _mm256_set1_epi8(c); }

  static mask join(__m256i lo, __m256i hi) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
           uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
  }

  // Digits' values, 0xFF for every other byte.
  static __m256i values(__m256i v, __m256i &digit) {
    const __m256i t = _mm256_sub_epi8(v, bytes('0'));
    digit = _mm256_cmpeq_epi8(_mm256_min_epu8(t, bytes(9)), t);
    return _mm256_or_si256(t, _mm256_cmpeq_epi8(digit, _mm256_setzero_si256()));
  }

  // Tab, LF, VT and FF are 9 to 12.
  static __m256i allowed(__m256i v) {
    const __m256i u = _mm256_sub_epi8(v, bytes('\t'));
    return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(u, bytes(3)), u),
                           _mm256_cmpeq_epi8(v, bytes(' ')));
  }

  static chunk load(const char *p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32))};
  }

  static void classify(const chunk &z, generic::classes<mask> &k) {
    __m256i dlo, dhi;
    values(z.lo, dlo);
    values(z.hi, dhi);
    k.digit = join(dlo, dhi);
    k.lf = join(_mm256_cmpeq_epi8(z.lo, bytes('\n')), _mm256_cmpeq_epi8(z.hi, bytes('\n')));
    k.minus = join(_mm256_cmpeq_epi8(z.lo, bytes('-')), _mm256_cmpeq_epi8(z.hi, bytes('-')));
    k.cr = join(_mm256_cmpeq_epi8(z.lo, bytes('\r')), _mm256_cmpeq_epi8(z.hi, bytes('\r')));
    k.allowed = join(allowed(z.lo), allowed(z.hi)) | k.digit | k.minus | k.cr;
  }

  static void put_values(const chunk &z, unsigned char *to) {
    __m256i digit;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), values(z.lo, digit));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32), values(z.hi, digit));
  }

  static void start(history &h, const char *from, const char *p) {
    generic::start_slots<layer>(h, from, p);
  }

  static void numbers(const chunk &z, history &h, const generic::number_masks<mask> &m,
                      runs::values &f) {
    generic::slot_step<layer>(z, h, m, f);
  }

  static long long slot(const history &d, unsigned e) {
    long long v;
    std::memcpy(&v, d.at + 1 + e, 8);
    return v;
  }

  // Of each number's eight bytes, its last digit first, those from the first
  // non-digit on are cleared; the digits are then summed pairwise: (1, 10),
  // (1, 100), then the halves by (1, 10000).
  static quad convert4(const history &d, unsigned e0, unsigned e1, unsigned e2, unsigned e3) {
    const __m256i reverse = _mm256_setr_epi64x(0x0001020304050607, 0x08090A0B0C0D0E0F,
                                               0x0001020304050607, 0x08090A0B0C0D0E0F);
    __m256i x = _mm256_shuffle_epi8(
        _mm256_setr_epi64x(slot(d, e0), slot(d, e1), slot(d, e2), slot(d, e3)), reverse);
    const __m256i stop = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(-1));
    x = _mm256_and_si256(_mm256_andnot_si256(stop, x),
                         _mm256_sub_epi64(stop, _mm256_set1_epi64x(1)));
    x = _mm256_maddubs_epi16(x, _mm256_set1_epi16(0x0A01));
    x = _mm256_madd_epi16(x, _mm256_set1_epi32(0x00640001));
    // Lanes hold the lower four digits' value in the low half; the high half's
    // carry out of it is dropped by the packing.
    x = _mm256_add_epi64(x, _mm256_mul_epu32(_mm256_srli_epi64(x, 32), _mm256_set1_epi64x(10000)));
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  }
};

} // namespace

const char *scan_block(const char *p, const char *end, block_runs &r) {
  return generic::scan_block<layer>(p, end, r);
}

} // namespace avx2
} // namespace payfile_internal
