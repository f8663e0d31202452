// The line kernel with SSE2: the masks of the line's 64 bytes in four loads.
#include "clean_line.h"

#include <emmintrin.h>

namespace payfile_internal {
namespace sse2 {

namespace {
line_masks classify64(const char *p) {
  line_masks m{0, 0, 0, 0, 0};
  for (unsigned at = 0; at < 64; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
    const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i d = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(9)), t);
    const __m128i u = _mm_sub_epi8(v, _mm_set1_epi8('\t')); // 9..12: tab, LF, VT, FF
    const __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(u, _mm_set1_epi8(3)), u);
    const __m128i l = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    const __m128i sp =
        _mm_or_si128(_mm_andnot_si128(l, ctl), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    auto bits = [at](__m128i x) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))) << at;
    };
    m.lf |= bits(l);
    m.digit |= bits(d);
    m.minus |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    m.cr |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    m.space |= bits(sp);
  }
  return m;
}
} // namespace

bool clean(const char *p, clean_numbers &out) { return clean_from_masks(p, classify64(p), out); }

} // namespace sse2
} // namespace payfile_internal
