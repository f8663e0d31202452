// The block kernel written once, over a vector layer per level (block.h states
// what it takes). The stretch is taken in chunks of a layer's width, each
// classified once into bit masks, whatever lines it cuts. A number is found by
// its last digit; a sign is carried to the number's last digit by an addition
// over the digit mask, and a line's start to its first and second numbers by
// additions over the gaps between events (last digits, LFs), so that which
// numbers are Asz and amounts, and which lines have fewer than two numbers, come
// with no branch per line. A few chunks' masks and numbers are found before
// their runs, so that their long chains of latency overlap.
//
// Included once by each level's file, compiled for that level's instructions:
// everything here has internal linkage (an unnamed namespace), so the linker
// never keeps a copy made for one processor for callers on another.
//
// A layer is a struct V with these static members:
//   mask, width     the unsigned type of one bit a byte, and the bytes of a chunk
//                   (its bits: 64, or 32 where 64-bit masks cost two registers)
//   batch           how many chunks are classified before their runs are taken
//   chunk           the bytes of a chunk in vector registers
//   history         what the conversion keeps of the chunk before
//   chunk load(const char *p)                     width bytes from p
//   void classify(const chunk &, classes<mask> &) its digit, LF, minus, CR and
//                                                 allowed-byte masks (below)
//   void start(history &, const char *from, const char *p)
//                   the history of the chunk before `from`; none when from == p
//   runs            how the runs are taken: scalar_runs (below), or a form of
//                   the layer's own with the same members (values, state,
//                   open, close, add), as AVX-512's takes sixteen at a time
//   void numbers(const chunk &, history &, const number_masks<mask> &,
//                runs::values &)
//                   the chunk's Asz and sums, history brought past it
// A layer whose conversion takes numbers four at a time from a copy of the
// digit values (slot_numbers) keeps that copy as its history, taking history,
// start and numbers from forward_copy or reversed_copy (below), and adds:
//   quad            four int32 lanes
//   quad convert4(const history &d, unsigned e0, e1, e2, e3)
//                   the values of the four numbers whose last digit is at
//                   offset e of the chunk, from the digits before it back to
//                   the first non-digit or 8 digits; e is width for a slot past
//                   the last number, whose value does not matter
//   quad negate(quad, unsigned four), keep(quad, unsigned four)
//                   lanes whose bit is set negated; kept, the others zero
//   marked_copy     false; or true where the layer's copy marks each number's
//                   last digit as negative and as an amount, its conversion
//                   quad convert4(const history &, e0, e1, e2, e3, quad &amount)
//                   then giving the signed values and the amounts' (negate and
//                   keep are not used)
//   quad add(quad, quad), prefix(quad) (inclusive), last(quad) (lane 3 in
//   every lane), zero(); void store(std::uint32_t *, quad); std::uint32_t low(quad)

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__BMI__)
#include <immintrin.h>
#endif

#include "block.h"

namespace payfile_internal {
namespace {
namespace generic {

// The mask that suits the target's registers: 64 bits where they are as wide.
// On 32-bit x86 a 64-bit mask takes two registers and each of its shifts
// several instructions: there the SSE2 and AVX2 layers take 32-byte chunks
// with 32-bit masks, measured 1.4 to 1.5 times faster.
using native_mask = std::conditional_t<sizeof(void *) == 8, std::uint64_t, std::uint32_t>;

// The low n bits, n from 0 to the mask's width.
template <class M> inline M below(unsigned n) {
  return n >= 8 * sizeof(M) ? static_cast<M>(~M(0)) : static_cast<M>((M(1) << n) - 1);
}

// The lowest set bit's position, the width for none; with no branch, which the
// numbers' loop would mispredict.
template <class M> inline unsigned lowest(M v) {
#if defined(__BMI__)
  if (sizeof(M) == 4)
    return _tzcnt_u32(static_cast<unsigned>(v));
#if defined(__x86_64__)
  return static_cast<unsigned>(_tzcnt_u64(v));
#else
  const auto lo = static_cast<std::uint32_t>(v);
  return lo != 0 ? _tzcnt_u32(lo)
                 : 32 + _tzcnt_u32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
#endif
#else
  const M top = M(1) << (8 * sizeof(M) - 1);
  const unsigned none = v == 0;
  if (sizeof(M) == 8)
    return static_cast<unsigned>(__builtin_ctzll(v | top)) + none;
  return static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(v | top))) + none;
#endif
}

template <class M> inline unsigned highest(M v) { // v != 0
  if (sizeof(M) == 8)
    return 63 ^ static_cast<unsigned>(__builtin_clzll(v));
  return 31 ^ static_cast<unsigned>(__builtin_clz(static_cast<unsigned>(v)));
}

// Without the instruction the compiler's builtin is a call into its runtime.
template <class M> inline unsigned popcount(M v) {
#if defined(__POPCNT__) || defined(__ARM_NEON)
  if (sizeof(M) == 8)
    return static_cast<unsigned>(__builtin_popcountll(v));
  return static_cast<unsigned>(__builtin_popcount(static_cast<unsigned>(v)));
#else
  constexpr M ones = static_cast<M>(~M(0));
  v = v - (v >> 1 & ones / 3);
  v = (v & ones / 5) + (v >> 2 & ones / 5);
  v = (v + (v >> 4)) & ones / 17;
  return static_cast<unsigned>(static_cast<M>(v * (ones / 255)) >> (8 * sizeof(M) - 8));
#endif
}

// a + b + carry, the carry out to `out`.
template <class M> inline M add(M a, M b, unsigned carry, unsigned &out) {
  const M sum = a + b, total = sum + carry;
  out = static_cast<unsigned>(sum < a) | static_cast<unsigned>(total < sum);
  return total;
}

// The bytes of a chunk by class, one bit a byte.
template <class M> struct classes {
  M digit, lf, minus, cr;
  M allowed; // digits, minus signs, CRs, blanks, tabs, LFs, VTs, FFs
};

// What the masks of a chunk need from the chunk before.
template <class M> struct carry {
  M digit, minus, cr; // its masks: only their top bits are looked at
  unsigned negative;  // a negative number's digits go on past it
  unsigned line;      // a line began with no event yet
  unsigned first;     // a line's first number was the last event
};

// The chunk's numbers as masks, for a layer's conversion: `ends` their last
// digits (nn of them), `firsts` the Asz among them, `seconds` the ho, `amounts`
// the rest, `negative` those with a minus; `digit` the chunk's digits, and
// `digit_before` the chunk before's.
template <class M> struct number_masks {
  M digit, digit_before, ends, firsts, seconds, amounts, negative;
  unsigned nn;
};

// An Asz index for "every run found room".
constexpr unsigned no_asz = 64;

// The runs taken one Asz at a time, for a layer without a faster form.
struct scalar_runs {
  // What a chunk gives its runs: the values of its `a` Asz and the sum of the
  // chunk's amounts before each, and the sum of all.
  struct values {
    unsigned a;
    std::uint32_t total;
    std::int32_t asz[48];
    std::uint32_t from[48];
  };

  // The runs so far: the wrapping sum of every amount taken, that sum where the
  // open run began, the open run's Asz (when `have`); and for block_runs::wide
  // the exact sum of the amounts since the start of the chunk where the open
  // run began (its sum before the stretch included).
  struct state {
    std::uint32_t sum, run_from;
    std::int32_t asz;
    bool have;
    std::size_t n;
    std::uint64_t records;
    std::int64_t moved;
    std::uint64_t far; // moved's bits from wide_shift on, offset, or-ed: 0 while it stays near
  };

  static state open(const block_runs &r) {
    return {r.have ? r.open.sum : 0, 0, r.open.asz, r.have, r.n, r.records,
            r.have ? r.open_sum : 0, 0};
  }

  static void close(const state &s, block_runs &r) {
    r.n = s.n;
    r.open = {s.asz, s.sum - s.run_from};
    r.have = s.have;
    r.records = s.records;
    r.wide = s.far != 0;
  }

  // Adds the chunk's records to `t`, their completed runs to runs[t.n..cap):
  // returns no_asz, or the index of the first Asz whose run found no room, `t`
  // then unspecified.
  static unsigned add(state &t, const values &v, run *runs, std::size_t cap) {
    const std::size_t n = t.n;
    const bool had = t.have;
    for (unsigned j = 0; j < v.a; ++j) {
      const std::int32_t asz = v.asz[j];
      const std::uint32_t from = t.sum + v.from[j];
      if (!t.have) {
        t.have = true;
        t.asz = asz;
        t.run_from = from;
      }
      const bool change = asz != t.asz;
      if (change && t.n == cap)
        return j;
      if (t.n < cap)
        runs[t.n] = {t.asz, from - t.run_from};
      t.n += change;
      t.run_from = change ? from : t.run_from;
      t.asz = asz;
    }
    t.sum += v.total;
    t.records += v.a;
    const auto total = static_cast<std::int32_t>(v.total);
    t.moved += total;
    t.far |=
        static_cast<std::uint64_t>(t.moved + (std::int64_t(1) << wide_shift)) >> (wide_shift + 1);
    // A run began in the chunk: the sum since its start.
    const std::int64_t began = -static_cast<std::int64_t>((t.n != n) | (t.have != had));
    t.moved ^= (t.moved ^ total) & began;
    return no_asz;
  }
};

// What a chunk gives the runs, found without them: its LFs, its Asz' last digits
// and its faults as masks, its values.
template <class V> struct front {
  typename V::mask lfs, firsts, bad;
  typename V::runs::values v;
  carry<typename V::mask> in; // what the chunk began with
};

// The start of the line that holds offset `at` of the chunk: after the last LF
// before it in `lf`, else `line` (where the line that goes on into the chunk
// began).
template <class M>
inline const char *line_of(const char *base, M lf, unsigned at, const char *line) {
  const M before = lf & below<M>(at);
  return before != 0 ? base + highest(before) + 1 : line;
}

// Bit e of m for the four positions, bit 0 for the first.
template <class M> inline unsigned flags(M m, unsigned e0, unsigned e1, unsigned e2, unsigned e3) {
  constexpr unsigned w = 8 * sizeof(M) - 1;
  return static_cast<unsigned>((m >> (e0 & w) & 1) | (m >> (e1 & w) & 1) << 1 |
                               (m >> (e2 & w) & 1) << 2 | (m >> (e3 & w) & 1) << 3);
}

// The next number's last digit, the width when none is left.
template <class M> inline unsigned next(M &ends) {
  const unsigned e = lowest(ends);
  ends &= ends - 1;
  return e;
}

// The conversion four numbers at a time from the digit copy `d`, which holds
// the chunk's digit values: each number's value, its sign applied, and the
// sum of the chunk's amounts before it; then those of the Asz.
template <class V>
__attribute__((always_inline)) inline void slot_numbers(const typename V::history &d,
                                                        const number_masks<typename V::mask> &m,
                                                        scalar_runs::values &f) {
  using M = typename V::mask;
  using quad = typename V::quad;
  std::uint32_t value[48];
  std::uint32_t before[48];
  M rest = m.ends;
  quad sum = V::zero();
  // Four groups take the numbers of nearly every 64-byte chunk.
  constexpr unsigned most = V::width / 4;
  for (unsigned g = 0; g < most || g < m.nn; g += 4) {
    const unsigned live = m.nn >= g + 4 ? 15
                          : m.nn > g    ? static_cast<unsigned>(below<M>(m.nn - g))
                                        : 0;
    const unsigned e0 = next(rest), e1 = next(rest), e2 = next(rest), e3 = next(rest);
    quad v, amount;
    if constexpr (V::marked_copy) {
      v = V::convert4(d, e0, e1, e2, e3, amount);
    } else {
      v = V::negate(V::convert4(d, e0, e1, e2, e3), flags(m.negative, e0, e1, e2, e3) & live);
      amount = V::keep(v, flags(m.amounts, e0, e1, e2, e3) & live);
    }
    const quad upto = V::prefix(amount);
    V::store(value + g, v);
    // Up to and with each number; for an Asz, which is no amount, the sum before it.
    V::store(before + g, V::add(sum, upto));
    sum = V::add(sum, V::last(upto));
  }
  f.total = V::low(sum);
  unsigned a = 0;
  for (M k = m.firsts; k != 0; k &= k - 1, ++a) {
    const unsigned j = popcount(static_cast<M>(m.ends & below<M>(lowest(k))));
    f.asz[a] = static_cast<std::int32_t>(value[j]);
    f.from[a] = before[j];
  }
  f.a = a;
}

// The two copies a slot layer keeps as its history, each a base of the layer
// V (of `width` bytes a chunk) giving its history, start and numbers.
//
// forward_copy: the chunk's digit values at 8, those of the last 8 bytes of the
// chunk before at 0, room after for the slots past the last number; every
// other byte `none` (also before the stretch). V supplies
//   void put_values(const chunk &, const number_masks<mask> *, unsigned char *to)
//                   width bytes of values; the masks, nullptr for the chunk
//                   before, for a layer that marks them in the copy
// and reads a number whose last digit is at e from at + 1 + e, forward.
template <class V, unsigned width, unsigned char none> struct forward_copy {
  struct history {
    unsigned char at[8 + width + 16];
  };
  static void start(history &h, const char *from, const char *p) {
    std::memset(h.at, none, sizeof h.at);
    if (from != p) {
      unsigned char v[width];
      V::put_values(V::load(from - width), nullptr, v);
      std::memcpy(h.at + width, v + width - 8, 8);
    }
  }
  template <class C, class M> // V's chunk and mask
  __attribute__((always_inline)) static void
  numbers(const C &z, history &h, const number_masks<M> &m, scalar_runs::values &f) {
    std::memcpy(h.at, h.at + width, 8);
    V::put_values(z, &m, h.at + 8);
    slot_numbers<V>(h, m, f);
  }
};

// reversed_copy: the chunk's digit values in reverse order at 16, those of the
// last 8 bytes of the chunk before after them, room before for the slots past
// the last number; every other byte 0xFF (also before the stretch), so that a
// number's digits read forward from its last one, at digits_at(h, e). V supplies
//   void put_reversed(const chunk &, unsigned char *to)
//                   width bytes: the digit values, 0xFF for every other byte,
//                   the chunk's last byte first
template <class V, unsigned width> struct reversed_copy {
  struct history {
    unsigned char at[16 + width + 8];
  };
  static void start(history &h, const char *from, const char *p) {
    std::memset(h.at, 0xFF, sizeof h.at);
    if (from != p) {
      V::put_reversed(V::load(from - width), h.at + 16);
      std::memcpy(h.at + 16 + width, h.at + 16, 8);
    }
  }
  template <class C, class M> // V's chunk and mask
  __attribute__((always_inline)) static void
  numbers(const C &z, history &h, const number_masks<M> &m, scalar_runs::values &f) {
    std::memcpy(h.at + 16 + width, h.at + 16, 8);
    V::put_reversed(z, h.at + 16);
    slot_numbers<V>(h, m, f);
  }
  // The eight bytes of the number whose last digit is at offset e, that digit first.
  static const unsigned char *digits_at(const history &h, unsigned e) {
    return h.at + 16 + width - 1 - e;
  }
};

// The front of the chunk at p, of which the bytes `valid` marks lie in whole
// lines but those that go on past it, `digit_next` telling whether the byte
// after the chunk is a digit. `h` and `c` are brought past the chunk.
template <class V>
__attribute__((always_inline)) inline void scan(const char *p, typename V::mask valid,
                                                bool digit_next, typename V::history &h,
                                                carry<typename V::mask> &c, front<V> &f) {
  using M = typename V::mask;
  constexpr unsigned w = V::width;
  f.in = c;
  const typename V::chunk z = V::load(p);
  classes<M> k;
  V::classify(z, k);
  const M digit = k.digit & valid;
  const M lfs = k.lf & valid;
  const M minus = k.minus, cr = k.cr;

  // Every fault is marked at a byte of its own line: a minus or CR by the byte
  // after it, which is no LF or is its line's LF; a ninth digit; a line of fewer
  // than two numbers by its LF (below).
  const M minus_before = static_cast<M>(minus << 1 | c.minus >> (w - 1));
  M bad =
      static_cast<M>(~k.allowed | (~digit & minus_before) | (~lfs & (cr << 1 | c.cr >> (w - 1))));
  const M d2 = digit & static_cast<M>(digit << 1 | c.digit >> (w - 1));
  const M d2_before = c.digit & static_cast<M>(c.digit << 1);
  const M d4 = d2 & static_cast<M>(d2 << 2 | d2_before >> (w - 2));
  const M d4_before = d2_before & static_cast<M>(d2_before << 2);
  const M d8 = d4 & static_cast<M>(d4 << 4 | d4_before >> (w - 4));
  bad |= d8 & static_cast<M>(digit << 8 | c.digit >> (w - 8));

  // A number is found by its last digit. Adding a minus's bit to the digits
  // carries it past the number's last digit; adding an LF's next bit to the gaps
  // between events carries it to the first event of the next line, and so from
  // a line's first number to its second.
  const M ends = digit & static_cast<M>(~(digit >> 1 | M(digit_next) << (w - 1)));
  unsigned carry_neg = 0, carry_line = 0, carry_first = 0;
  const M neg_carried = add<M>(digit, digit & minus_before, c.negative, carry_neg);
  const M neg_ends = ends & static_cast<M>((neg_carried & ~digit) >> 1 | M(carry_neg) << (w - 1));
  const M gaps = static_cast<M>(~(ends | lfs)) & valid;
  const M first_event = add<M>(static_cast<M>(lfs << 1), gaps, c.line, carry_line) & ~gaps;
  const M firsts = first_event & ends;
  const M second_event = add<M>(static_cast<M>(firsts << 1), gaps, c.first, carry_first) & ~gaps;
  // An LF right after an LF, or after a line's first number.
  bad |= (first_event | second_event) & lfs;

  number_masks<M> nm;
  nm.digit = digit;
  nm.digit_before = c.digit;
  nm.ends = ends;
  nm.firsts = firsts;
  nm.seconds = second_event & ends;
  nm.amounts = ends & ~firsts & ~second_event;
  nm.negative = neg_ends;
  nm.nn = popcount(ends);
  V::numbers(z, h, nm, f.v);

  f.lfs = lfs;
  f.firsts = firsts;
  f.bad = bad & valid;

  c.digit = digit;
  c.minus = minus;
  c.cr = cr;
  c.negative = carry_neg;
  c.line = carry_line | static_cast<unsigned>(lfs >> (w - 1));
  c.first = carry_first | static_cast<unsigned>(firsts >> (w - 1));
}

// Adds the chunk at base, its front f, to the runs: returns nullptr with `s`
// brought past the chunk, or the start of the first line not to be taken (see
// scan_block) with `s` as it was; `line` is where the line that goes on into the
// chunk began.
template <class V>
__attribute__((always_inline)) inline const char *take(const char *base, const front<V> &f,
                                                       const char *line, typename V::runs::state &s,
                                                       run *runs, std::size_t cap) {
  using M = typename V::mask;
  typename V::runs::state t = s;
  const unsigned over = V::runs::add(t, f.v, runs, cap);
  if ((f.bad != 0) | (over != no_asz)) {
    const char *stop = base + V::width;
    if (f.bad != 0)
      stop = line_of(base, f.lfs, lowest(f.bad), line);
    if (over != no_asz) {
      M m = f.firsts;
      for (unsigned j = 0; j < over; ++j)
        m &= m - 1;
      const char *full = line_of(base, f.lfs, lowest(m), line);
      stop = full < stop ? full : stop;
    }
    return stop;
  }
  s = t;
  return nullptr;
}

// block.h's scan_block over the layer V.
template <class V> const char *scan_block(const char *p, const char *end, block_runs &r) {
  using M = typename V::mask;
  constexpr unsigned w = V::width;
  if (p == end)
    return p;
  using state = typename V::runs::state;
  state s = V::runs::open(r);
  carry<M> c{0, 0, 0, 0, 1, 0};
  run *const out = r.out;
  const std::size_t cap = r.cap;
  const bool exact = r.exact;
  // Where the line that goes on into the chunk began, and the state at the start
  // of the chunk that holds that start: a line found not taken is undone from
  // there.
  const char *line = p;
  const char *saved_at = p;
  state saved = s;
  carry<M> saved_carry = c;
  typename V::history h;
  V::start(h, p, p);
  const char *stop = end;
  // The fronts of a few chunks first, which depend on little but their bytes,
  // then their runs in order.
  constexpr std::size_t batch = V::batch;
  front<V> fronts[batch];
  for (const char *base = p; base < end && stop == end; base += w * batch) {
    const auto left = static_cast<std::size_t>(end - base);
    const std::size_t chunks = left >= w * batch ? batch : (left + w - 1) / w;
    for (std::size_t i = 0; i < chunks; ++i) {
      const char *at = base + w * i;
      const std::size_t rest = left - w * i;
      const M valid = below<M>(rest >= w ? w : static_cast<unsigned>(rest));
      const bool digit_next = rest > w && static_cast<unsigned char>(at[w] - '0') <= 9;
      scan<V>(at, valid, digit_next, h, c, fronts[i]);
    }
    for (std::size_t i = 0; i < chunks; ++i) {
      const char *at = base + w * i;
      const state start = s;
      const char *const taken = take<V>(at, fronts[i], line, s, out, cap);
      if (taken != nullptr) {
        // Taken again up to the stop, which is a line start: nothing there is
        // turned down.
        stop = taken;
        const char *from = at;
        carry<M> k = fronts[i].in;
        if (stop < at) {
          from = saved_at;
          s = saved;
          k = saved_carry;
        } else {
          s = start;
        }
        V::start(h, from, p);
        front<V> f;
        scan<V>(from, below<M>(static_cast<unsigned>(stop - from)), false, h, k, f);
        take<V>(from, f, line, s, out, cap);
        break;
      }
      if (fronts[i].lfs != 0) {
        saved = start;
        saved_carry = fronts[i].in;
        saved_at = at;
        line = at + highest(fronts[i].lfs) + 1;
      }
      // The runs are to be taken again by a scanner that sums exactly.
      if (s.far != 0 && exact) {
        stop = at;
        break;
      }
    }
  }
  V::runs::close(s, r);
  return stop;
}

} // namespace generic
} // namespace
} // namespace payfile_internal
