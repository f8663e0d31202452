// Differential fuzz target for the line kernels: a line starts at every offset of
// the input, and every level that this processor runs is compared there with the
// portable one. A level may turn down a line that another takes; two levels that
// both take it give the same numbers, sum and LF, and every line taken is clean
// and holds what the general scanner takes from it. Aborts on the first difference.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_model.h"
#include "scan/kernel.h"

namespace {

using payfile_internal::clean_numbers;
using payfile_internal::level;

[[noreturn]] void differ(const char *what, level l, size_t at) {
  std::fprintf(stderr, "%s kernel: %s at offset %zu\n", payfile_internal::name_of(l), what, at);
  std::abort();
}

bool same(const clean_numbers &a, const clean_numbers &b) {
  return a.n == b.n && a.n <= 32 && a.sum == b.sum && a.lf == b.lf &&
         std::memcmp(a.v, b.v, a.n * sizeof a.v[0]) == 0;
}

// Checks a line taken by level l: it is clean, and its numbers are the scanner's.
void check_taken(const char *p, const clean_numbers &c, level l, size_t at) {
  if (!kernel_model::clean(p))
    differ("took a line that is not clean", l, at);
  const std::string why = kernel_model::scanner_differs(p, c);
  if (!why.empty())
    differ(why.c_str(), l, at);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The input, an LF as the reader puts after a last line, and zero bytes behind
  // it: 64 readable bytes and the reader's padding after every line start.
  std::vector<char> buf(size + 1 + 128, '\0');
  if (size > 0)
    std::memcpy(buf.data(), data, size);
  buf[size] = '\n';
  payfile_internal::line_kernel kernels[payfile_internal::levels];
  for (int i = 0; i < payfile_internal::levels; ++i)
    kernels[i] = payfile_internal::kernel_of(static_cast<level>(i));
  for (size_t at = 0; at <= size; ++at) {
    const char *p = buf.data() + at;
    clean_numbers want;
    const bool portable_took = payfile_internal::portable::clean(p, want);
    if (portable_took)
      check_taken(p, want, level::portable, at);
    for (int i = 1; i < payfile_internal::levels; ++i) {
      if (kernels[i] == nullptr)
        continue;
      clean_numbers got;
      if (!kernels[i](p, got))
        continue;
      const auto l = static_cast<level>(i);
      if (!portable_took)
        check_taken(p, got, l, at);
      else if (!same(got, want))
        differ("differs from the portable kernel", l, at);
    }
  }
  return 0;
}
