// The block kernel with AVX-512 (F, BW, VL, VBMI, VBMI2) and BMI2. The stretch is
// taken in 64-byte chunks, each classified once into bit masks, whatever lines
// it cuts. A number is found by its last digit, its digits gathered from this
// chunk and the one before (vpermi2b) and converted sixteen at a time by
// multiply-adds; a sign is carried to the number's last digit by an addition
// over the digit mask, and a line's start to its first and second numbers by
// additions over the gaps between them, so that which numbers are Asz and
// amounts, and which lines have fewer than two numbers, come with no branch per
// line. Runs come from a prefix sum of the amounts, taken where the Asz
// changes. A few chunks' masks and numbers are found before their runs, so that
// their long chains of latency overlap.
//
// Compiled with those instructions enabled, so this file includes only headers
// without inline functions of its own (block.h) or whose inline functions are
// always inlined (the intrinsics), and keeps its helpers in its own namespace:
// anything else compiled here could be kept by the linker for callers on every
// processor. No object here has a dynamic initializer, for the same reason.
#include <cstddef>
#include <cstdint>
#if defined(__GNUC__) && !defined(__clang__)
// GCC before 13 takes the intrinsics' deliberately undefined pass-through
// operands for uninitialized reads.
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

// 64-bit bit operations; 32-bit x86 has them only on halves.
inline unsigned popcount(uint64_t v) {
#if defined(__x86_64__)
  return static_cast<unsigned>(_mm_popcnt_u64(v));
#else
  return static_cast<unsigned>(_mm_popcnt_u32(static_cast<uint32_t>(v)) +
                               _mm_popcnt_u32(static_cast<uint32_t>(v >> 32)));
#endif
}

inline uint64_t pext(uint64_t v, uint64_t mask) {
#if defined(__x86_64__)
  return _pext_u64(v, mask);
#else
  const auto lo = static_cast<uint32_t>(mask);
  return _pext_u32(static_cast<uint32_t>(v), lo) |
         uint64_t(_pext_u32(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(mask >> 32)))
             << _mm_popcnt_u32(lo);
#endif
}

inline uint64_t pdep(uint64_t v, uint64_t mask) {
#if defined(__x86_64__)
  return _pdep_u64(v, mask);
#else
  const auto lo = static_cast<uint32_t>(mask);
  return _pdep_u32(static_cast<uint32_t>(v), lo) |
         uint64_t(_pdep_u32(static_cast<uint32_t>(v >> _mm_popcnt_u32(lo)),
                            static_cast<uint32_t>(mask >> 32)))
             << 32;
#endif
}

// The low n bits, n from 0 to 64.
inline uint64_t below(unsigned n) {
#if defined(__x86_64__)
  return _bzhi_u64(~uint64_t(0), n);
#else
  return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
#endif
}

inline unsigned lowest(uint64_t v) { // v != 0
  return static_cast<unsigned>(__builtin_ctzll(v));
}

inline unsigned highest(uint64_t v) { // v != 0
  return 63 ^ static_cast<unsigned>(__builtin_clzll(v));
}

// a + b + carry, the carry out to `out`.
inline uint64_t add(uint64_t a, uint64_t b, unsigned carry, unsigned &out) {
  const uint64_t sum = a + b, total = sum + carry;
  out = static_cast<unsigned>(sum < a) | static_cast<unsigned>(total < sum);
  return total;
}

inline uint64_t bits(__mmask64 m) { return _cvtmask64_u64(m); }

inline __m512i bytes(char c) { return _mm512_set1_epi8(c); }

// What the masks of a chunk need from the chunk before.
struct carry {
  uint64_t digit, minus, cr; // its masks: only their top bits are looked at
  unsigned negative;         // a negative number's digits go on past it
  unsigned line;             // a line began with no event yet
  unsigned first;            // a line's first number was the last event
};

// The runs so far, in every lane: the wrapping sum of every amount taken, that
// sum where the open run began, the open run's Asz (when `have`).
struct state {
  __m512i sum, run_from, asz;
  bool have;
  std::size_t n;
  uint64_t records;
};

// What a chunk gives the runs, found without them: its LFs, numbers' last digits
// and faults as masks; which numbers are Asz; their values and the sum of the
// chunk's amounts before each in lanes 0 to a - 1, and the sum of all in every
// lane of `total`.
struct front {
  uint64_t lfs, ends, bad;
  uint32_t asz_of;
  unsigned a;
  __m512i asz, from, total;
  carry in; // what the chunk began with
};

// The digits of eight numbers, one a 64-bit lane with its last digit in byte 0,
// summed pairwise, (1, 10) then (1, 100), to the values of the lower and upper
// four digits.
inline __m512i halves(__m512i d) {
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
inline __m512i numbers(__m512i before, __m512i z, __m512i ends, __m512i starts, unsigned h,
                       uint32_t neg) {
  const __m512i back = _mm512_set1_epi64(static_cast<long long>(0xF9FAFBFCFDFEFF00));
  const __m512i first = _mm512_set_epi64(0x0D0D0D0D0D0D0D0D, 0x0C0C0C0C0C0C0C0C, 0x0909090909090909,
                                         0x0808080808080808, 0x0505050505050505, 0x0404040404040404,
                                         0x0101010101010101, 0x0000000000000000);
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
inline __m512i prefix(__m512i x) {
  const __m512i zero = _mm512_setzero_si512();
  x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 15));
  x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 14));
  x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 12));
  return _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 8));
}

// The start of the line that holds offset `at` of the chunk: after the last LF
// before it in `lf`, else `line` (where the line that goes on into the chunk
// began).
inline const char *line_of(const char *base, uint64_t lf, unsigned at, const char *line) {
  const uint64_t before = lf & below(at);
  return before != 0 ? base + highest(before) + 1 : line;
}

// The front of the chunk at base, its bytes z, `before` the low nibbles of the
// 64 bytes before it (0 before the stretch): the bytes `valid` marks, all of
// which lie in whole lines but those that go on past it, `digit_next` telling
// whether the byte after the chunk is a digit. `c` is brought past the chunk.
__attribute__((always_inline)) inline void scan(__m512i before, __m512i z, uint64_t valid,
                                                bool digit_next, carry &c, front &f) {
  f.in = c;
  const uint64_t digit =
      bits(_mm512_cmple_epu8_mask(_mm512_sub_epi8(z, bytes('0')), bytes(9))) & valid;
  const uint64_t lfs = bits(_mm512_cmpeq_epi8_mask(z, bytes('\n'))) & valid;
  const uint64_t minus = bits(_mm512_cmpeq_epi8_mask(z, bytes('-')));
  const uint64_t cr = bits(_mm512_cmpeq_epi8_mask(z, bytes('\r')));
  // Tab, LF, VT and FF are 9 to 12.
  const uint64_t allowed = bits(_mm512_cmple_epu8_mask(_mm512_sub_epi8(z, bytes('\t')), bytes(3))) |
                           bits(_mm512_cmpeq_epi8_mask(z, bytes(' '))) | digit | minus | cr;

  // Every fault is marked at a byte of its own line: a minus or CR by the byte
  // after it, which is no LF or is its line's LF; a ninth digit; a line of fewer
  // than two numbers by its LF (below).
  const uint64_t minus_before = minus << 1 | c.minus >> 63;
  uint64_t bad = ~allowed | (~digit & minus_before) | (~lfs & (cr << 1 | c.cr >> 63));
  const uint64_t d2 = digit & (digit << 1 | c.digit >> 63);
  const uint64_t d2_before = c.digit & c.digit << 1;
  const uint64_t d4 = d2 & (d2 << 2 | d2_before >> 62);
  const uint64_t d4_before = d2_before & d2_before << 2;
  const uint64_t d8 = d4 & (d4 << 4 | d4_before >> 60);
  bad |= d8 & (digit << 8 | c.digit >> 56);

  // A number is found by its last digit. Adding a minus's bit to the digits
  // carries it past the number's last digit; adding an LF's next bit to the gaps
  // between events (last digits, LFs) carries it to the first event of the next
  // line, and so from a line's first number to its second.
  const uint64_t ends = digit & ~(digit >> 1 | uint64_t(digit_next) << 63);
  unsigned carry_neg = 0, carry_line = 0, carry_first = 0;
  const uint64_t neg_carried = add(digit, digit & minus_before, c.negative, carry_neg);
  const uint64_t neg_ends = ends & ((neg_carried & ~digit) >> 1 | uint64_t(carry_neg) << 63);
  const uint64_t gaps = ~(ends | lfs) & valid;
  const uint64_t first_event = add(lfs << 1, gaps, c.line, carry_line) & ~gaps;
  const uint64_t firsts = first_event & ends;
  const uint64_t second_event = add(firsts << 1, gaps, c.first, carry_first) & ~gaps;
  // An LF right after an LF, or after a line's first number.
  bad |= (first_event | second_event) & lfs;

  const auto asz_of = static_cast<uint32_t>(pext(firsts, ends));
  const auto ho_of = static_cast<uint32_t>(pext(second_event, ends));
  const unsigned nn = popcount(ends);
  const auto amount_of = static_cast<uint32_t>(below(nn)) & ~asz_of & ~ho_of;
  const auto neg_of = static_cast<uint32_t>(pext(neg_ends, ends));

  const __m512i index = _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928,
                                         0x2726252423222120, 0x1F1E1D1C1B1A1918, 0x1716151413121110,
                                         0x0F0E0D0C0B0A0908, 0x0706050403020100);
  const __m512i last = _mm512_set1_epi32(15);
  const __m512i high = _mm512_add_epi8(index, bytes(64));
  const __m512i at = _mm512_maskz_compress_epi8(_cvtu64_mask64(ends), high);
  // The first number's first digit is in the chunk before when its digits go on
  // from there, k of them.
  __m512i from_at =
      _mm512_maskz_compress_epi8(_cvtu64_mask64(digit & ~(digit << 1 | c.digit >> 63)), high);
  if ((digit & c.digit >> 63 & 1) != 0) {
    const auto k = static_cast<unsigned>(__builtin_clzll(~c.digit | 1));
    from_at = _mm512_mask_permutexvar_epi8(bytes(static_cast<char>(64 - k)), ~__mmask64(1),
                                           _mm512_sub_epi8(index, bytes(1)), from_at);
  }
  const __m512i zd = _mm512_and_si512(z, bytes(0x0F));
  const __m512i v0 = numbers(before, zd, at, from_at, 0, neg_of);
  const __m512i p0 = prefix(_mm512_maskz_mov_epi32(static_cast<__mmask16>(amount_of), v0));
  // Each Asz with the amounts before its line: the numbers before it are amounts
  // of earlier lines, and an Asz adds nothing.
  if (nn <= 16) {
    f.total = _mm512_permutexvar_epi32(last, p0);
    f.asz = _mm512_maskz_compress_epi32(static_cast<__mmask16>(asz_of), v0);
    f.from = _mm512_maskz_compress_epi32(static_cast<__mmask16>(asz_of), p0);
  } else {
    const __m512i v1 = numbers(before, zd, at, from_at, 1, neg_of >> 16);
    const __m512i p1 = _mm512_add_epi32(
        prefix(_mm512_maskz_mov_epi32(static_cast<__mmask16>(amount_of >> 16), v1)),
        _mm512_permutexvar_epi32(last, p0));
    f.total = _mm512_permutexvar_epi32(last, p1);
    const __m512i pick = _mm512_cvtepu8_epi32(
        _mm512_castsi512_si128(_mm512_maskz_compress_epi8(_cvtu64_mask64(asz_of), index)));
    f.asz = _mm512_permutex2var_epi32(v0, pick, v1);
    f.from = _mm512_permutex2var_epi32(p0, pick, p1);
  }
  f.lfs = lfs;
  f.ends = ends;
  f.bad = bad & valid;
  f.asz_of = asz_of;
  f.a = popcount(asz_of);

  c.digit = digit;
  c.minus = minus;
  c.cr = cr;
  c.negative = carry_neg;
  c.line = carry_line | static_cast<unsigned>(lfs >> 63);
  c.first = carry_first | static_cast<unsigned>(firsts >> 63);
}

// Adds the chunk at base, its front f, to the runs: returns nullptr with `s`
// brought past the chunk, or the start of the first line not to be taken (see
// scan_block) with `s` as it was; `line` is where the line that goes on into the
// chunk began.
__attribute__((always_inline)) inline const char *
take(const char *base, const front &f, const char *line, state &s, run *runs, std::size_t cap) {
  state t = s;
  const __m512i from = _mm512_add_epi32(f.from, t.sum);
  if (!t.have && f.a != 0) {
    t.have = true;
    t.asz = _mm512_permutexvar_epi32(_mm512_setzero_si512(), f.asz);
    t.run_from = _mm512_permutexvar_epi32(_mm512_setzero_si512(), from);
  }
  const __m512i previous = _mm512_alignr_epi32(f.asz, t.asz, 15);
  const uint32_t emit =
      _mm512_mask_cmpneq_epi32_mask(static_cast<__mmask16>(below(f.a)), f.asz, previous);
  const unsigned o = popcount(emit);
  const std::size_t room = cap - t.n;
  const unsigned fit = o < room ? o : static_cast<unsigned>(room);
  const auto ran = static_cast<__mmask16>(emit);
  const __m512i run_asz = _mm512_maskz_compress_epi32(ran, previous);
  const __m512i ends_at = _mm512_maskz_compress_epi32(ran, from);
  const __m512i sums = _mm512_sub_epi32(ends_at, _mm512_alignr_epi32(ends_at, t.run_from, 15));
  const __m512i lo = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
  run *out = runs + t.n;
  _mm512_mask_storeu_epi32(out, static_cast<__mmask16>(below(2 * fit)),
                           _mm512_permutex2var_epi32(run_asz, lo, sums));
  if (fit > 8)
    _mm512_mask_storeu_epi32(
        out + 8, static_cast<__mmask16>(below(2 * (fit - 8))),
        _mm512_permutex2var_epi32(run_asz, _mm512_add_epi32(lo, _mm512_set1_epi32(8)), sums));

  if ((f.bad | (o > room)) != 0) {
    const char *stop = base + 64;
    if (f.bad != 0)
      stop = line_of(base, f.lfs, lowest(f.bad), line);
    if (o > room) {
      const unsigned lane_over = lowest(pdep(uint64_t(1) << room, emit));
      const unsigned number = lowest(pdep(uint64_t(1) << lane_over, f.asz_of));
      const char *full = line_of(base, f.lfs, lowest(pdep(uint64_t(1) << number, f.ends)), line);
      stop = full < stop ? full : stop;
    }
    return stop;
  }
  t.run_from = _mm512_mask_permutexvar_epi32(t.run_from, static_cast<__mmask16>(0 - (o != 0)),
                                             _mm512_set1_epi32(static_cast<int>(o - 1)), ends_at);
  t.asz = _mm512_mask_permutexvar_epi32(t.asz, static_cast<__mmask16>(0 - (f.a != 0)),
                                        _mm512_set1_epi32(static_cast<int>(f.a - 1)), f.asz);
  t.sum = _mm512_add_epi32(t.sum, f.total);
  t.n += fit;
  t.records += f.a;
  s = t;
  return nullptr;
}

} // namespace

const char *scan_block(const char *p, const char *end, block_runs &r) {
  if (p == end)
    return p;
  state s;
  s.sum = _mm512_set1_epi32(r.have ? static_cast<int>(r.open.sum) : 0);
  s.run_from = _mm512_setzero_si512();
  s.asz = _mm512_set1_epi32(r.open.asz);
  s.have = r.have;
  s.n = r.n;
  s.records = r.records;
  carry c{0, 0, 0, 0, 1, 0};
  run *const out = r.out;
  const std::size_t cap = r.cap;
  // Where the line that goes on into the chunk began, and the state at the start
  // of the chunk that holds that start: a line found not taken is undone from
  // there.
  const char *line = p;
  const char *saved_at = p;
  state saved = s;
  carry saved_carry = c;
  __m512i before = _mm512_setzero_si512(); // the digit values of the chunk before
  const char *stop = end;
  // The fronts of a few chunks first, which depend on little but their bytes,
  // then their runs in order.
  constexpr std::size_t batch = 8;
  front fronts[batch];
  for (const char *base = p; base < end && stop == end; base += 64 * batch) {
    const auto left = static_cast<std::size_t>(end - base);
    const std::size_t chunks = left >= 64 * batch ? batch : (left + 63) / 64;
    for (std::size_t i = 0; i < chunks; ++i) {
      const char *at = base + 64 * i;
      const __m512i z = _mm512_loadu_si512(at);
      const std::size_t rest = left - 64 * i;
      const uint64_t valid = below(rest >= 64 ? 64 : static_cast<unsigned>(rest));
      const bool digit_next = rest > 64 && static_cast<unsigned char>(at[64] - '0') <= 9;
      scan(before, z, valid, digit_next, c, fronts[i]);
      before = _mm512_and_si512(z, bytes(0x0F));
    }
    for (std::size_t i = 0; i < chunks; ++i) {
      const char *at = base + 64 * i;
      const state start = s;
      const char *const taken = take(at, fronts[i], line, s, out, cap);
      if (taken != nullptr) {
        // Taken again up to the stop, which is a line start: nothing there is
        // turned down.
        stop = taken;
        const char *from = at;
        carry k = fronts[i].in;
        if (stop < at) {
          from = saved_at;
          s = saved;
          k = saved_carry;
        } else {
          s = start;
        }
        const __m512i was = from == p
                                ? _mm512_setzero_si512()
                                : _mm512_and_si512(_mm512_loadu_si512(from - 64), bytes(0x0F));
        front f;
        scan(was, _mm512_loadu_si512(from), below(static_cast<unsigned>(stop - from)), false, k, f);
        take(from, f, line, s, out, cap);
        break;
      }
      if (fronts[i].lfs != 0) {
        saved = start;
        saved_carry = fronts[i].in;
        saved_at = at;
        line = at + highest(fronts[i].lfs) + 1;
      }
    }
  }
  r.n = s.n;
  r.open = {_mm512_cvtsi512_si32(s.asz),
            static_cast<uint32_t>(_mm512_cvtsi512_si32(_mm512_sub_epi32(s.sum, s.run_from)))};
  r.have = s.have;
  r.records = s.records;
  return stop;
}

} // namespace avx512
} // namespace payfile_internal
