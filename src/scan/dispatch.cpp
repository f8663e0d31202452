// The choice of the line kernel, once per process. Compiled for the baseline
// instruction set, like everything outside the level files.
#include <cstdlib>
#include <cstring>

#include "egyenlegek.h"
#include "kernel.h"

namespace payfile_internal {

namespace {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PAYFILE_X86_CPU 1
#endif

// SSE2 is part of the target the library is compiled for, or it is not built.
#if defined(PAYFILE_SIMD) && (defined(__SSE2__) || defined(_M_X64) || _M_IX86_FP == 2)
constexpr bool sse2_built = true;
#else
constexpr bool sse2_built = false;
#endif

bool supported(level l) {
  switch (l) {
  case level::portable:
    return true;
  case level::sse2:
    return sse2_built;
  case level::avx2:
#if defined(PAYFILE_KERNEL_AVX2) && defined(PAYFILE_X86_CPU)
    // The compiler's check covers what the system saves on a switch (XCR0). The
    // level files use BMI1, BMI2 and POPCNT beside their vector instructions.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
  case level::avx512:
#if defined(PAYFILE_KERNEL_AVX512) && defined(PAYFILE_X86_CPU)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
  }
  return false;
}

line_kernel built(level l) {
  switch (l) {
  case level::portable:
    return portable::clean;
  case level::sse2:
#if defined(PAYFILE_SIMD) && (defined(__SSE2__) || defined(_M_X64) || _M_IX86_FP == 2)
    return sse2::clean;
#else
    return nullptr;
#endif
  case level::avx2:
#ifdef PAYFILE_KERNEL_AVX2
    return avx2::clean;
#else
    return nullptr;
#endif
  case level::avx512:
#ifdef PAYFILE_KERNEL_AVX512
    return avx512::clean;
#else
    return nullptr;
#endif
  }
  return nullptr;
}

level choose() {
  level best = level::portable;
  for (int i = 0; i < levels; ++i)
    if (kernel_of(static_cast<level>(i)) != nullptr)
      best = static_cast<level>(i);
  if (const char *want = std::getenv("PAYFILE_KERNEL"))
    for (int i = 0; i < levels; ++i)
      if (std::strcmp(want, name_of(static_cast<level>(i))) == 0 &&
          kernel_of(static_cast<level>(i)) != nullptr)
        return static_cast<level>(i);
  return best;
}

} // namespace

line_kernel kernel_of(level l) { return supported(l) ? built(l) : nullptr; }

level active_level() {
  static const level chosen = choose();
  return chosen;
}

line_kernel active_kernel() {
  static const line_kernel k = kernel_of(active_level());
  return k;
}

const char *name_of(level l) {
  switch (l) {
  case level::portable:
    return "portable";
  case level::sse2:
    return "sse2";
  case level::avx2:
    return "avx2";
  case level::avx512:
    return "avx512";
  }
  return "?";
}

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
