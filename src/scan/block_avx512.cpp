// The block kernel with AVX-512 (F, BW, VL, VBMI, VBMI2) and BMI2: block_generic.h
// over a layer of 512-bit vectors. A 64-byte chunk is one register and its
// classes are one compare each; its numbers' digits are gathered from this chunk
// and the one before (vpermi2b) by the positions that compress makes of the
// masks, and converted sixteen at a time by multiply-adds, their sums by a
// prefix sum over the lanes.
//
// Compiled with those instructions enabled, so this file includes only headers
// without inline functions of external linkage (block_generic.h keeps its own
// in an unnamed namespace) or whose inline functions are always inlined (the
// intrinsics), and keeps its layer in an unnamed namespace: anything else
// compiled here could be kept by the linker for callers on every processor. No
// object here has a dynamic initializer, for the same reason.
#include <cstdint>

// First, so that the intrinsics come in with GCC's warnings about them held back.
#include "level_avx512.h"

#include "block_generic.h"

namespace payfile_internal {
namespace avx512 {

namespace {

struct layer {
  using mask = std::uint64_t;
  static constexpr unsigned width = 64;
  static constexpr unsigned batch = 8;
  using chunk = __m512i;
  using history = __m512i; // the low nibbles of the chunk before, 0 before the stretch

  static __m512i bytes(char c) { return _mm512_set1_epi8(c); }
  static mask bits(__mmask64 m) { return _cvtmask64_u64(m); }

  // What a chunk gives its runs: the values of its Asz and the sum of the
  // chunk's amounts before each in lanes 0 to a - 1 (of more than 16 Asz, those
  // past the 16th follow a line too short to be taken), and the sum of all in
  // every lane of `total`.
  struct values {
    __m512i asz, from, total;
    unsigned a;
  };

  // The runs so far, sixteen at a time: see generic::scalar_runs.
  struct runs {
    using values = layer::values;
    // In every lane: the wrapping sum of every amount taken, that sum where the
    // open run began, the open run's Asz (when `have`); and the exact sums as
    // in generic::scalar_runs.
    struct state {
      __m512i sum, run_from, asz;
      bool have;
      std::size_t n;
      uint64_t records;
      int64_t moved;
      uint64_t far;
    };

    static state open(const block_runs &r) {
      return {_mm512_set1_epi32(r.have ? static_cast<int>(r.open.sum) : 0),
              _mm512_setzero_si512(),
              _mm512_set1_epi32(r.open.asz),
              r.have,
              r.n,
              r.records,
              r.have ? r.open_sum : 0,
              0};
    }

    static void close(const state &s, block_runs &r) {
      r.n = s.n;
      r.open = {_mm512_cvtsi512_si32(s.asz),
                static_cast<uint32_t>(_mm512_cvtsi512_si32(_mm512_sub_epi32(s.sum, s.run_from)))};
      r.have = s.have;
      r.records = s.records;
      r.wide = s.far != 0;
    }

    // The runs end where the Asz changes: their Asz are the lanes before those,
    // their sums the differences of the sums there.
    static unsigned add(state &t, const values &v, run *out, std::size_t cap) {
      const __m512i from = _mm512_add_epi32(v.from, t.sum);
      const bool opened = !t.have && v.a != 0;
      if (opened) {
        t.have = true;
        t.asz = _mm512_permutexvar_epi32(_mm512_setzero_si512(), v.asz);
        t.run_from = _mm512_permutexvar_epi32(_mm512_setzero_si512(), from);
      }
      const __m512i previous = _mm512_alignr_epi32(v.asz, t.asz, 15);
      const uint32_t emit = _mm512_mask_cmpneq_epi32_mask(
          static_cast<__mmask16>(generic::below<uint32_t>(v.a)), v.asz, previous);
      const unsigned o = generic::popcount(emit);
      const std::size_t room = cap - t.n;
      const unsigned fit = o < room ? o : static_cast<unsigned>(room);
      const auto ran = static_cast<__mmask16>(emit);
      const __m512i run_asz = _mm512_maskz_compress_epi32(ran, previous);
      const __m512i ends_at = _mm512_maskz_compress_epi32(ran, from);
      const __m512i sums = _mm512_sub_epi32(ends_at, _mm512_alignr_epi32(ends_at, t.run_from, 15));
      const __m512i lo = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
      run *at = out + t.n;
      _mm512_mask_storeu_epi32(at, static_cast<__mmask16>(generic::below<uint32_t>(2 * fit)),
                               _mm512_permutex2var_epi32(run_asz, lo, sums));
      if (fit > 8)
        _mm512_mask_storeu_epi32(
            at + 8, static_cast<__mmask16>(generic::below<uint32_t>(2 * (fit - 8))),
            _mm512_permutex2var_epi32(run_asz, _mm512_add_epi32(lo, _mm512_set1_epi32(8)), sums));
      if (o > room)
        return generic::lowest(pdep(uint64_t(1) << room, emit));
      t.run_from =
          _mm512_mask_permutexvar_epi32(t.run_from, static_cast<__mmask16>(0 - (o != 0)),
                                        _mm512_set1_epi32(static_cast<int>(o - 1)), ends_at);
      t.asz = _mm512_mask_permutexvar_epi32(t.asz, static_cast<__mmask16>(0 - (v.a != 0)),
                                            _mm512_set1_epi32(static_cast<int>(v.a - 1)), v.asz);
      t.sum = _mm512_add_epi32(t.sum, v.total);
      const int64_t total = _mm512_cvtsi512_si32(v.total);
      t.moved += total;
      t.far |= static_cast<uint64_t>(t.moved + (int64_t(1) << wide_shift)) >> (wide_shift + 1);
      // A run began in the chunk: the sum since its start; without a branch,
      // which would follow the runs' lengths.
      const int64_t began = -static_cast<int64_t>((o != 0) | opened);
      t.moved ^= (t.moved ^ total) & began;
      t.n += fit;
      t.records += v.a;
      return generic::no_asz;
    }
  };

  static chunk load(const char *p) { return _mm512_loadu_si512(p); }

  static void classify(const chunk &z, generic::classes<mask> &k) {
    k.digit = bits(_mm512_cmple_epu8_mask(_mm512_sub_epi8(z, bytes('0')), bytes(9)));
    k.lf = bits(_mm512_cmpeq_epi8_mask(z, bytes('\n')));
    k.minus = bits(_mm512_cmpeq_epi8_mask(z, bytes('-')));
    k.cr = bits(_mm512_cmpeq_epi8_mask(z, bytes('\r')));
    // Tab, LF, VT and FF are 9 to 12.
    k.allowed = bits(_mm512_cmple_epu8_mask(_mm512_sub_epi8(z, bytes('\t')), bytes(3))) |
                bits(_mm512_cmpeq_epi8_mask(z, bytes(' '))) | k.digit | k.minus | k.cr;
  }

  static void start(history &h, const char *from, const char *p) {
    h = from == p ? _mm512_setzero_si512() : _mm512_and_si512(load(from - 64), bytes(0x0F));
  }

  // The digits of eight numbers, one a 64-bit lane with its last digit in byte 0,
  // summed pairwise, (1, 10) then (1, 100), to the values of the lower and upper
  // four digits.
  static __m512i halves(__m512i d) {
    return _mm512_madd_epi16(_mm512_maddubs_epi16(d, _mm512_set1_epi16(0x0A01)),
                             _mm512_set1_epi32(0x00640001));
  }

  // Numbers 16h to 16h+15 of the chunk in int32, their signs applied. `ends` and
  // `starts` hold in byte j the index of number j's last and first digit in the
  // pair (before, z) of digit values (the chunk's bytes at 64 on); byte i of a
  // number's slot takes the byte i before its last digit, or 0 before its first.
  // The numbers are spread over the two gathers so that packing their halves puts
  // them in order: lane 2k of the first and the second gather is number 4k, 4k + 2,
  // lane 2k + 1 number 4k + 1, 4k + 3.
  static __m512i convert(__m512i before, __m512i z, __m512i ends, __m512i starts, unsigned h,
                         uint32_t neg) {
    const __m512i back = _mm512_set1_epi64(static_cast<long long>(0xF9FAFBFCFDFEFF00));
    const __m512i first = _mm512_set_epi64(
        0x0D0D0D0D0D0D0D0D, 0x0C0C0C0C0C0C0C0C, 0x0909090909090909, 0x0808080808080808,
        0x0505050505050505, 0x0404040404040404, 0x0101010101010101, 0x0000000000000000);
    const __m512i sa = _mm512_add_epi8(first, bytes(static_cast<char>(16 * h)));
    const __m512i sb = _mm512_add_epi8(sa, bytes(2));
    const __m512i ia = _mm512_add_epi8(_mm512_permutexvar_epi8(sa, ends), back);
    const __m512i ib = _mm512_add_epi8(_mm512_permutexvar_epi8(sb, ends), back);
    const __mmask64 ka = _mm512_cmpge_epu8_mask(ia, _mm512_permutexvar_epi8(sa, starts));
    const __mmask64 kb = _mm512_cmpge_epu8_mask(ib, _mm512_permutexvar_epi8(sb, starts));
    const __m512i a = halves(_mm512_maskz_permutex2var_epi8(ka, before, ia, z));
    const __m512i b = halves(_mm512_maskz_permutex2var_epi8(kb, before, ib, z));
    const __m512i v = _mm512_madd_epi16(_mm512_packus_epi32(a, b), _mm512_set1_epi32(0x27100001));
    return _mm512_mask_sub_epi32(v, static_cast<__mmask16>(neg), _mm512_setzero_si512(), v);
  }

  // The inclusive prefix sum of the sixteen lanes.
  static __m512i prefix(__m512i x) {
    const __m512i zero = _mm512_setzero_si512();
    x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 15));
    x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 14));
    x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 12));
    return _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 8));
  }

  static void numbers(const chunk &z, history &h, const generic::number_masks<mask> &m, values &f) {
    const auto asz_of = static_cast<uint32_t>(pext(m.firsts, m.ends));
    const auto amount_of = static_cast<uint32_t>(pext(m.amounts, m.ends));
    const auto neg_of = static_cast<uint32_t>(pext(m.negative, m.ends));

    const __m512i index = _mm512_set_epi64(
        0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928, 0x2726252423222120,
        0x1F1E1D1C1B1A1918, 0x1716151413121110, 0x0F0E0D0C0B0A0908, 0x0706050403020100);
    const __m512i high = _mm512_add_epi8(index, bytes(64));
    const __m512i at = _mm512_maskz_compress_epi8(_cvtu64_mask64(m.ends), high);
    // The first number's first digit is in the chunk before when its digits go on
    // from there, k of them.
    __m512i from_at = _mm512_maskz_compress_epi8(
        _cvtu64_mask64(m.digit & ~(m.digit << 1 | m.digit_before >> 63)), high);
    if ((m.digit & m.digit_before >> 63 & 1) != 0) {
      const auto k = static_cast<unsigned>(__builtin_clzll(~m.digit_before | 1));
      from_at = _mm512_mask_permutexvar_epi8(bytes(static_cast<char>(64 - k)), ~__mmask64(1),
                                             _mm512_sub_epi8(index, bytes(1)), from_at);
    }
    const __m512i zd = _mm512_and_si512(z, bytes(0x0F));
    const __m512i v0 = convert(h, zd, at, from_at, 0, neg_of);
    const __m512i p0 = prefix(_mm512_maskz_mov_epi32(static_cast<__mmask16>(amount_of), v0));
    // Each Asz with the amounts before its line: the numbers before it are amounts
    // of earlier lines, and an Asz adds nothing. Of more than 16 Asz, those past
    // the 16th follow a line too short to be taken.
    __m512i asz, from;
    if (m.nn <= 16) {
      f.total = _mm512_permutexvar_epi32(_mm512_set1_epi32(15), p0);
      asz = _mm512_maskz_compress_epi32(static_cast<__mmask16>(asz_of), v0);
      from = _mm512_maskz_compress_epi32(static_cast<__mmask16>(asz_of), p0);
    } else {
      const __m512i v1 = convert(h, zd, at, from_at, 1, neg_of >> 16);
      const __m512i p1 = _mm512_add_epi32(
          prefix(_mm512_maskz_mov_epi32(static_cast<__mmask16>(amount_of >> 16), v1)),
          _mm512_permutexvar_epi32(_mm512_set1_epi32(15), p0));
      f.total = _mm512_permutexvar_epi32(_mm512_set1_epi32(15), p1);
      const __m512i pick = _mm512_cvtepu8_epi32(
          _mm512_castsi512_si128(_mm512_maskz_compress_epi8(_cvtu64_mask64(asz_of), index)));
      asz = _mm512_permutex2var_epi32(v0, pick, v1);
      from = _mm512_permutex2var_epi32(p0, pick, p1);
    }
    f.asz = asz;
    f.from = from;
    f.a = generic::popcount(asz_of);
    h = zd;
  }
};

} // namespace

const char *scan_block(const char *p, const char *end, block_runs &r) {
  return generic::scan_block<layer>(p, end, r);
}

} // namespace avx512
} // namespace payfile_internal
