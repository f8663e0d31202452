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

const level_row &row(level l) { return level_table[static_cast<int>(l)]; }

level choose() {
  level best = level::portable;
  for (const level_row &r : level_table)
    if (available(r))
      best = r.id;
  if (const char *want = std::getenv("PAYFILE_KERNEL"))
    for (const level_row &r : level_table)
      if (std::strcmp(want, r.name) == 0 && available(r))
        return r.id;
  return best;
}

#define PAYFILE_LEVEL_NAME(name) #name,
constexpr const char *names[levels] = {PAYFILE_LEVELS(PAYFILE_LEVEL_NAME)};
#undef PAYFILE_LEVEL_NAME

// The row of a level that is built in.
constexpr level_row built(level l, bool (*supported)(), line_kernel kernel, block_kernel block,
                          balance_writer writer) {
  return {l, names[static_cast<int>(l)], supported, kernel, block, writer};
}

// The row of a level that is not.
constexpr level_row absent(level l) {
  return {l, names[static_cast<int>(l)], always, nullptr, nullptr, nullptr};
}

} // namespace

// The build decides which levels are built in (src/CMakeLists.txt), defining
// PAYFILE_KERNEL_<LEVEL> for each.
constexpr level_row level_table[levels] = {
    built(level::portable, always, portable::clean, nullptr, nullptr),
#ifdef PAYFILE_KERNEL_SSE2
    built(level::sse2, always, sse2::clean, sse2::scan_block, nullptr),
#else
    absent(level::sse2),
#endif
#if defined(PAYFILE_KERNEL_AVX2) && defined(PAYFILE_X86_CPU)
    built(level::avx2, has_avx2, avx2::clean, avx2::scan_block, avx2::put_balances),
#else
    absent(level::avx2),
#endif
#if defined(PAYFILE_KERNEL_AVX512) && defined(PAYFILE_X86_CPU)
    built(level::avx512, has_avx512, avx512::clean, avx512::scan_block, avx512::put_balances),
#else
    absent(level::avx512),
#endif
#ifdef PAYFILE_KERNEL_NEON
    built(level::neon, always, neon::clean, neon::scan_block, nullptr),
#else
    absent(level::neon),
#endif
};

namespace {

constexpr bool in_order() {
  for (int i = 0; i < levels; ++i)
    if (level_table[i].id != static_cast<level>(i))
      return false;
  return true;
}
static_assert(in_order(), "a row for every level, in the order of level");

} // namespace

bool available(const level_row &r) { return r.kernel != nullptr && r.supported(); }

line_kernel kernel_of(level l) { return available(row(l)) ? row(l).kernel : nullptr; }

const level_row &active() {
  static const level_row &chosen = row(choose());
  return chosen;
}

level active_level() { return active().id; }

block_kernel active_block() { return active().block; }

const level_row &level_for(const char *name) {
  if (name != nullptr)
    for (const level_row &r : level_table)
      if (std::strcmp(name, r.name) == 0 && available(r))
        return r;
  return active();
}

const char *name_of(level l) { return row(l).name; }

} // namespace payfile_internal

namespace payfile {

const char *kernel_level() { return payfile_internal::name_of(payfile_internal::active_level()); }

std::vector<const char *> kernel_levels() {
  std::vector<const char *> names;
  for (const payfile_internal::level_row &r : payfile_internal::level_table)
    if (payfile_internal::available(r))
      names.push_back(r.name);
  return names;
}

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
