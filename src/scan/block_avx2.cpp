// The block kernel with AVX2 and BMI. The stretch is taken in 64-byte chunks,
// each classified once into bit masks by two loads, whatever lines it cuts. As
// at AVX-512, a number is found by its last digit, its sign carried there by an
// addition over the digit mask, and a line's start carried to its first and
// second numbers by additions over the gaps between events; the numbers are then
// converted four at a time from a copy of the chunk's digit values, eight bytes
// ending at each last digit. No PEXT: processors before AMD's Zen 3 have AVX2
// and BMI2 but take hundreds of cycles for it, so a number's flags are read from
// the masks by its position. A few chunks' masks and numbers are found before
// their runs, so that their long chains of latency overlap.
//
// Compiled with those instructions enabled, so this file includes only headers
// without inline functions of its own (block.h) or whose inline functions are
// always inlined (the intrinsics), and keeps its helpers in its own namespace:
// anything else compiled here could be kept by the linker for callers on every
// processor. No object here has a dynamic initializer, for the same reason.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "block.h"

namespace payfile_internal {
namespace avx2 {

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

// The low n bits, n from 0 to 64.
inline uint64_t below(unsigned n) {
#if defined(__x86_64__)
  return _bzhi_u64(~uint64_t(0), n);
#else
  return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
#endif
}

// The lowest set bit's position, 64 for none.
inline unsigned lowest(uint64_t v) {
#if defined(__x86_64__)
  return static_cast<unsigned>(_tzcnt_u64(v));
#else
  const auto lo = static_cast<uint32_t>(v);
  return lo != 0 ? _tzcnt_u32(lo) : 32 + _tzcnt_u32(static_cast<uint32_t>(v >> 32));
#endif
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

inline uint64_t join(__m256i lo, __m256i hi) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
         uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

inline __m256i bytes(char c) { return _mm256_set1_epi8(c); }

// Digits' values, 0xFF for every other byte.
inline __m256i values(__m256i v, __m256i &digit) {
  const __m256i t = _mm256_sub_epi8(v, bytes('0'));
  digit = _mm256_cmpeq_epi8(_mm256_min_epu8(t, bytes(9)), t);
  return _mm256_or_si256(t, _mm256_cmpeq_epi8(digit, _mm256_setzero_si256()));
}

// Lane i is all ones where bit i of the index is set.
struct lane_table {
  alignas(16) int32_t of[16][4];
};
constexpr lane_table make_lanes() {
  lane_table t{};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 4; ++j)
      t.of[i][j] = (i >> j & 1) != 0 ? -1 : 0;
  return t;
}
constexpr lane_table lanes = make_lanes();

inline __m128i lanes_of(unsigned bits4) {
  return _mm_load_si128(reinterpret_cast<const __m128i *>(lanes.of[bits4]));
}

// The digit values of a chunk at 8, those of the last 8 bytes of the chunk
// before at 0 (0xFF before the stretch), room after for the slots past the last
// number.
struct digit_copy {
  unsigned char at[8 + 64 + 16];
};

// What the masks of a chunk need from the chunk before.
struct carry {
  uint64_t digit, minus, cr; // its masks: only their top bits are looked at
  unsigned negative;         // a negative number's digits go on past it
  unsigned line;             // a line began with no event yet
  unsigned first;            // a line's first number was the last event
};

// The runs so far: the wrapping sum of every amount taken, that sum where the
// open run began, the open run's Asz (when `have`).
struct state {
  uint32_t sum, run_from;
  int32_t asz;
  bool have;
  std::size_t n;
  uint64_t records;
};

// What a chunk gives the runs, found without them: its LFs, its Asz' last digits
// and its faults as masks; the values of its a Asz and the sum of the chunk's
// amounts before each, and the sum of all.
struct front {
  uint64_t lfs, firsts, bad;
  unsigned a;
  uint32_t total;
  int32_t asz[32];
  uint32_t from[32];
  carry in; // what the chunk began with
};

// The next number's last digit, 64 when none is left.
inline unsigned next(uint64_t &ends) {
  const unsigned e = lowest(ends);
  ends &= ends - 1;
  return e;
}

inline long long slot(const digit_copy &d, unsigned e) {
  long long v;
  std::memcpy(&v, d.at + 1 + e, 8);
  return v;
}

// Bit e of m for the four positions, bit 0 for the first.
inline unsigned flags(uint64_t m, unsigned e0, unsigned e1, unsigned e2, unsigned e3) {
  return static_cast<unsigned>((m >> (e0 & 63) & 1) | (m >> (e1 & 63) & 1) << 1 |
                               (m >> (e2 & 63) & 1) << 2 | (m >> (e3 & 63) & 1) << 3);
}

// The values of the next four numbers, their signs applied. Of each number's
// eight bytes, its last digit first, those from the first non-digit on are
// cleared; the digits are then summed pairwise: (1, 10), (1, 100), then the
// halves by (1, 10000). `live` has a bit
// for each of the four that is a number, `amounts` and `negative` masks by
// position; the amounts, in their lanes, go to `amount`.
inline __m128i group(const digit_copy &d, uint64_t &ends, unsigned live, uint64_t amounts,
                     uint64_t negative, __m128i &amount) {
  const unsigned e0 = next(ends), e1 = next(ends), e2 = next(ends), e3 = next(ends);
  // The last digit first: the bytes to keep are those below the first non-digit.
  const __m256i reverse = _mm256_setr_epi64x(0x0001020304050607, 0x08090A0B0C0D0E0F,
                                             0x0001020304050607, 0x08090A0B0C0D0E0F);
  __m256i x = _mm256_shuffle_epi8(
      _mm256_setr_epi64x(slot(d, e0), slot(d, e1), slot(d, e2), slot(d, e3)), reverse);
  const __m256i stop = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(-1));
  x = _mm256_and_si256(_mm256_andnot_si256(stop, x), _mm256_sub_epi64(stop, _mm256_set1_epi64x(1)));
  x = _mm256_maddubs_epi16(x, _mm256_set1_epi16(0x0A01));
  x = _mm256_madd_epi16(x, _mm256_set1_epi32(0x00640001));
  // Lanes hold the lower four digits' value in the low half; the high half's
  // carry out of it is dropped by the packing.
  x = _mm256_add_epi64(x, _mm256_mul_epu32(_mm256_srli_epi64(x, 32), _mm256_set1_epi64x(10000)));
  const __m128i v = _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  const __m128i neg = lanes_of(flags(negative, e0, e1, e2, e3) & live);
  const __m128i signed_v = _mm_sub_epi32(_mm_xor_si128(v, neg), neg);
  amount = _mm_and_si128(signed_v, lanes_of(flags(amounts, e0, e1, e2, e3) & live));
  return signed_v;
}

// The start of the line that holds offset `at` of the chunk: after the last LF
// before it in `lf`, else `line` (where the line that goes on into the chunk
// began).
inline const char *line_of(const char *base, uint64_t lf, unsigned at, const char *line) {
  const uint64_t before = lf & below(at);
  return before != 0 ? base + highest(before) + 1 : line;
}

// The front of the chunk at p: the bytes `valid` marks, all of which lie in whole
// lines but those that go on past it, `digit_next` telling whether the byte
// after the chunk is a digit. `d` holds the digit values of the 8 bytes before
// the chunk at 64 and is brought past the chunk, as `c` is.
__attribute__((always_inline)) inline void scan(const char *p, uint64_t valid, bool digit_next,
                                                digit_copy &d, carry &c, front &f) {
  f.in = c;
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
  __m256i dlo, dhi;
  const __m256i vlo = values(lo, dlo), vhi = values(hi, dhi);
  std::memcpy(d.at, d.at + 64, 8);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(d.at + 8), vlo);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(d.at + 40), vhi);
  const uint64_t digit = join(dlo, dhi) & valid;
  const uint64_t lfs =
      join(_mm256_cmpeq_epi8(lo, bytes('\n')), _mm256_cmpeq_epi8(hi, bytes('\n'))) & valid;
  const uint64_t minus = join(_mm256_cmpeq_epi8(lo, bytes('-')), _mm256_cmpeq_epi8(hi, bytes('-')));
  const uint64_t cr = join(_mm256_cmpeq_epi8(lo, bytes('\r')), _mm256_cmpeq_epi8(hi, bytes('\r')));
  // Tab, LF, VT and FF are 9 to 12.
  const __m256i ulo = _mm256_sub_epi8(lo, bytes('\t')), uhi = _mm256_sub_epi8(hi, bytes('\t'));
  const uint64_t allowed =
      join(_mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(ulo, bytes(3)), ulo),
                           _mm256_cmpeq_epi8(lo, bytes(' '))),
           _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(uhi, bytes(3)), uhi),
                           _mm256_cmpeq_epi8(hi, bytes(' ')))) |
      digit | minus | cr;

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
  const uint64_t amounts = ends & ~firsts & ~second_event;

  // Each number's value, and the sum of the chunk's amounts before it. Four
  // groups take the numbers of nearly every chunk.
  int32_t value[48];
  uint32_t before[48];
  const unsigned nn = popcount(ends);
  uint64_t rest = ends;
  __m128i sum = _mm_setzero_si128();
  for (unsigned g = 0; g < 16 || g < nn; g += 4) {
    const unsigned live = nn >= g + 4 ? 15 : nn > g ? static_cast<unsigned>(below(nn - g)) : 0;
    __m128i amount;
    const __m128i v = group(d, rest, live, amounts, neg_ends, amount);
    __m128i upto = _mm_add_epi32(amount, _mm_slli_si128(amount, 4));
    upto = _mm_add_epi32(upto, _mm_slli_si128(upto, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(value + g), v);
    // Up to and with each number; for an Asz, which is no amount, the sum before it.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(before + g), _mm_add_epi32(sum, upto));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(upto, 0xFF));
  }
  f.total = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
  unsigned a = 0;
  for (uint64_t m = firsts; m != 0; m &= m - 1, ++a) {
    const unsigned k = popcount(ends & below(lowest(m)));
    f.asz[a] = value[k];
    f.from[a] = before[k];
  }
  f.a = a;
  f.lfs = lfs;
  f.firsts = firsts;
  f.bad = bad & valid;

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
  unsigned over = 33; // the first Asz whose run does not fit
  for (unsigned j = 0; j < f.a; ++j) {
    const int32_t asz = f.asz[j];
    const uint32_t from = t.sum + f.from[j];
    if (!t.have) {
      t.have = true;
      t.asz = asz;
      t.run_from = from;
    }
    const bool change = asz != t.asz;
    if (change && t.n == cap) {
      over = j;
      break;
    }
    if (t.n < cap)
      runs[t.n] = {t.asz, from - t.run_from};
    t.n += change;
    t.run_from = change ? from : t.run_from;
    t.asz = asz;
  }
  if ((f.bad != 0) | (over != 33)) {
    const char *stop = base + 64;
    if (f.bad != 0)
      stop = line_of(base, f.lfs, lowest(f.bad), line);
    if (over != 33) {
      uint64_t m = f.firsts;
      for (unsigned j = 0; j < over; ++j)
        m &= m - 1;
      const char *full = line_of(base, f.lfs, lowest(m), line);
      stop = full < stop ? full : stop;
    }
    return stop;
  }
  t.sum += f.total;
  t.records += f.a;
  s = t;
  return nullptr;
}

// The digit values of the 8 bytes before `from` into d.at[64, 72), as scan
// leaves them.
void values_before(const char *from, const char *p, digit_copy &d) {
  if (from == p) {
    std::memset(d.at + 64, 0xFF, 8);
    return;
  }
  __m256i digit;
  const __m256i v = values(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(from - 32)), digit);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(d.at + 40), v);
}

} // namespace

const char *scan_block(const char *p, const char *end, block_runs &r) {
  if (p == end)
    return p;
  state s{r.have ? r.open.sum : 0, 0, r.open.asz, r.have, r.n, r.records};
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
  digit_copy d;
  std::memset(d.at, 0xFF, sizeof d.at);
  const char *stop = end;
  // The fronts of a few chunks first, which depend on little but their bytes,
  // then their runs in order.
  constexpr std::size_t batch = 4;
  front fronts[batch];
  for (const char *base = p; base < end && stop == end; base += 64 * batch) {
    const auto left = static_cast<std::size_t>(end - base);
    const std::size_t chunks = left >= 64 * batch ? batch : (left + 63) / 64;
    for (std::size_t i = 0; i < chunks; ++i) {
      const char *at = base + 64 * i;
      const std::size_t rest = left - 64 * i;
      const uint64_t valid = below(rest >= 64 ? 64 : static_cast<unsigned>(rest));
      const bool digit_next = rest > 64 && static_cast<unsigned char>(at[64] - '0') <= 9;
      scan(at, valid, digit_next, d, c, fronts[i]);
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
        values_before(from, p, d);
        front f;
        scan(from, below(static_cast<unsigned>(stop - from)), false, d, k, f);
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
  r.open = {s.asz, s.sum - s.run_from};
  r.have = s.have;
  r.records = s.records;
  return stop;
}

} // namespace avx2
} // namespace payfile_internal
