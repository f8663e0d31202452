// The choice of the kernels, once per process, from one table of the levels.
// Compiled for the baseline instruction set, like everything outside the level
// files.
#include <cstdlib>
#include <cstring>

#include "block.h"
#include "egyenlegek.h"
#include "kernel.h"

namespace payfile_internal {

namespace {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PAYFILE_X86_CPU 1
#endif

// SSE2 is part of the target the library is compiled for, or it is not built.
#if defined(PAYFILE_SIMD) && (defined(__SSE2__) || defined(_M_X64) || _M_IX86_FP == 2)
#define PAYFILE_KERNEL_SSE2 1
#endif

bool always() { return true; }

#if defined(PAYFILE_KERNEL_AVX2) && defined(PAYFILE_X86_CPU)
// The compiler's check covers what the system saves on a switch (XCR0). The
// level files use BMI1, BMI2 and POPCNT beside their vector instructions.
bool has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

#if defined(PAYFILE_KERNEL_AVX512) && defined(PAYFILE_X86_CPU)
bool has_avx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

// Every level, built in or not, in the order of preference.
constexpr level_row table[] = {
    {level::portable, "portable", always, portable::clean, nullptr, nullptr, nullptr},
#ifdef PAYFILE_KERNEL_SSE2
    // A line's own classification would cost twice the block's.
    {level::sse2, "sse2", always, sse2::clean, sse2::classify_block, nullptr, nullptr},
#else
    {level::sse2, "sse2", always, nullptr, nullptr, nullptr, nullptr},
#endif
#if defined(PAYFILE_KERNEL_AVX2) && defined(PAYFILE_X86_CPU)
    {level::avx2, "avx2", has_avx2, avx2::clean, nullptr, avx2::scan_block, avx2::put_balances},
#else
    {level::avx2, "avx2", always, nullptr, nullptr, nullptr, nullptr},
#endif
#if defined(PAYFILE_KERNEL_AVX512) && defined(PAYFILE_X86_CPU)
    {level::avx512, "avx512", has_avx512, avx512::clean, nullptr, avx512::scan_block,
     avx512::put_balances},
#else
    {level::avx512, "avx512", always, nullptr, nullptr, nullptr, nullptr},
#endif
};
static_assert(sizeof table / sizeof table[0] == levels, "a row for every level");

const level_row &row(level l) { return table[static_cast<int>(l)]; }

bool available(const level_row &r) { return r.kernel != nullptr && r.supported(); }

level choose() {
  level best = level::portable;
  for (const level_row &r : table)
    if (available(r))
      best = r.id;
  if (const char *want = std::getenv("PAYFILE_KERNEL"))
    for (const level_row &r : table)
      if (std::strcmp(want, r.name) == 0 && available(r))
        return r.id;
  return best;
}

} // namespace

line_kernel kernel_of(level l) { return available(row(l)) ? row(l).kernel : nullptr; }

level active_level() {
  static const level chosen = choose();
  return chosen;
}

line_kernel active_kernel() {
  static const line_kernel k = kernel_of(active_level());
  return k;
}

block_classifier active_classifier() { return row(active_level()).classify; }

block_kernel active_block() { return row(active_level()).block; }

balance_writer active_writer() { return row(active_level()).writer; }

const char *name_of(level l) { return row(l).name; }

} // namespace payfile_internal

namespace payfile {

const char *kernel_level() { return payfile_internal::name_of(payfile_internal::active_level()); }

const char *unknown_kernel() {
  using namespace payfile_internal;
  const char *want = std::getenv("PAYFILE_KERNEL");
  if (want == nullptr || *want == '\0')
    return nullptr;
  for (int i = 0; i < levels; ++i)
    if (std::strcmp(want, name_of(static_cast<level>(i))) == 0)
      return nullptr;
  return want;
}

} // namespace payfile
