// The balance writer written once, over a vector layer per level (balance_form.h
// states what it writes). A step takes a vector of runs, an Asz and a sum each,
// and splits every number at once by multiplying with reciprocals: into its two
// highest digits and two groups of four, the groups into digits in 16-bit lanes
// as the scalar writer does in one register, and its length. The layer then puts
// each number's text together, its sign, digits and separator, and moves it past
// its leading zeros, as its instructions do best.
//
// Included once by each level's file, compiled for that level's instructions:
// everything here has internal linkage (an unnamed namespace), so the linker
// never keeps a copy made for one processor for callers on another.
//
// A layer is a struct V with these static members:
//   vec             a vector of 32-bit lanes
//   balances        the runs a step takes (a vec holds their numbers)
//   shape           what a call makes of the form once (its constructor takes
//                   the balance_form), with `vec constants`: bytes 2 and 3 of
//                   each lane's highest digits ('-', the separator or the line
//                   end), as put() expects them
//   vec load(const run *)                     the numbers of `balances` runs
//   vec abs(vec), set32(std::int32_t), add32, sub32, mullo32, or_, srli32,
//       slli32(vec, int)                      32-bit lanes
//   vec set64(std::uint64_t), mul_u32(vec, vec) (the even lanes' 64-bit
//       products), srli64, slli64(vec, int)   64-bit lanes
//   vec set16(std::int16_t), add16, sub16, mullo16, srli16, slli16(vec, int),
//       add8(vec, vec), set8(char)            16- and 8-bit lanes
//   vec pair_lo(vec a, vec b), pair_hi(vec a, vec b)
//                   a 64-bit lane a number, a's lane in its low 32 bits and
//                   b's in its high: the first half of the numbers, the second
//   vec count_reached(vec length, vec u, std::uint32_t power)
//                   length plus 1 in the lanes where u (unsigned) >= power
//   template <bool marked> char *put(char *q, const shape &, const numbers<V> &)
//                   the text of the step's balances at q, each with the form's
//                   mark in front when marked; returns its end

#include <cstddef>
#include <cstdint>

#include "balance_form.h"
#include "block.h"

namespace payfile_internal {
namespace {
namespace generic {

// A step's numbers split for their text.
template <class V> struct numbers {
  typename V::vec v;      // the numbers: Asz, sum, Asz, sum, ...
  typename V::vec low;    // the eight lower digits' characters, most significant first,
  typename V::vec high;   // a 64-bit lane each, of the numbers pair_lo and pair_hi take
  typename V::vec top;    // the two highest digits' characters, bytes 0 and 1 of each
                          // lane, with the shape's constants in bytes 2 and 3
  typename V::vec length; // the digits of each number, 1 to 10
};

// The quotients of the unsigned 32-bit lanes by d, as floor(u * m / 2^s) with
// 64-bit products: m and s such that this is exact for every u below the
// lanes' bound (checked where it is used).
template <class V> inline typename V::vec divide(typename V::vec u, std::uint32_t m, int s) {
  const typename V::vec mm = V::set64(m);
  const typename V::vec even = V::srli64(V::mul_u32(u, mm), s);
  const typename V::vec odd = V::srli64(V::mul_u32(V::srli64(u, 32), mm), s);
  return V::or_(even, V::slli64(odd, 32));
}

// Numbers below 10^8 as their eight digits' characters, a 64-bit lane each,
// most significant first: each lane of `merged` holds a number's first four
// digits (below 10^4) in its low 32 bits and its last four in its high.
template <class V> inline typename V::vec eight_digits(typename V::vec merged) {
  // Per 32-bit lane: the hundreds and the rest, as two 16-bit halves.
  const typename V::vec top = V::srli32(V::mullo32(merged, V::set32(10486)), 20);
  const typename V::vec hundreds =
      V::add32(V::slli32(V::sub32(merged, V::mullo32(top, V::set32(100))), 16), top);
  // Per 16-bit lane: the tens digit in the low byte, the ones in the high.
  const typename V::vec tens = V::srli16(V::mullo16(hundreds, V::set16(103)), 10);
  const typename V::vec ones = V::sub16(hundreds, V::mullo16(tens, V::set16(10)));
  return V::add8(V::add16(tens, V::slli16(ones, 8)), V::set8('0'));
}

template <class V> inline numbers<V> split(typename V::vec v, typename V::vec constants) {
  using vec = typename V::vec;
  numbers<V> x;
  x.v = v;
  const vec u = V::abs(v); // INT_MIN gives 2^31, right as unsigned
  // u / 10^8 for every u < 2^32: 1441151881 * 10^8 - 2^57 < 2^25.
  const vec high = divide<V>(u, 1441151881u, 57);
  const vec rest = V::sub32(u, V::mullo32(high, V::set32(100000000)));
  // rest / 10^4 for every rest < 2^27: 109951163 * 10^4 - 2^40 < 2^13.
  const vec a = divide<V>(rest, 109951163u, 40);
  const vec b = V::sub32(rest, V::mullo32(a, V::set32(10000)));
  x.low = eight_digits<V>(V::pair_lo(a, b));
  x.high = eight_digits<V>(V::pair_hi(a, b));
  // The highest two digits (high < 43).
  const vec tens = V::srli32(V::mullo32(high, V::set32(103)), 10);
  const vec ones = V::sub32(high, V::mullo32(tens, V::set32(10)));
  x.top = V::or_(V::add32(V::add32(tens, V::slli32(ones, 8)), V::set32('0' | '0' << 8)), constants);
  // 1 plus the powers of ten up to 10^9 that it reaches.
  x.length = V::set32(1);
  std::uint32_t power = 10;
  for (int k = 1; k <= 9; ++k, power *= 10)
    x.length = V::count_reached(x.length, u, power);
  return x;
}

template <class V, bool marked>
std::size_t write(char *&out, const run *r, std::size_t n, const balance_form &f) {
  static_assert(sizeof(run) == 8, "a run is two 32-bit numbers");
  const typename V::shape s(f);
  char *q = out;
  std::size_t i = 0;
  for (; i + V::balances <= n; i += V::balances)
    q = V::template put<marked>(q, s, split<V>(V::load(r + i), s.constants));
  out = q;
  return i;
}

// A level's put_balances (balance_form.h).
template <class V>
std::size_t put_balances(char *&out, const run *r, std::size_t n, const balance_form &form) {
  if (form.separator_size != 1 || form.end_size > 2 || form.mark_size > 64)
    return 0;
  return form.mark_size > 0 ? write<V, true>(out, r, n, form) : write<V, false>(out, r, n, form);
}

} // namespace generic
} // namespace
} // namespace payfile_internal
