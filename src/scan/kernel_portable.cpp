// The line kernel in plain C++, for every processor.
#include "clean_line.h"

namespace payfile_internal {
namespace portable {

bool clean(const char *p, clean_numbers &out) {
  line_masks m{0, 0, 0, 0, 0};
  for (unsigned i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t(1) << i;
    const char c = p[i];
    const unsigned char k = kind(p + i);
    m.lf |= c == '\n' ? bit : 0;
    m.digit |= k == digit ? bit : 0;
    m.minus |= c == '-' ? bit : 0;
    m.cr |= c == '\r' ? bit : 0;
    m.space |= k == space && c != '\r' ? bit : 0;
    if (c == '\n') // the bytes past the line's LF are never looked at
      break;
  }
  return clean_from_masks(p, m, out);
}

} // namespace portable
} // namespace payfile_internal
