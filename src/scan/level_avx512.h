#ifndef PAYFILE_SCAN_LEVEL_AVX512_H
#define PAYFILE_SCAN_LEVEL_AVX512_H

// What every file of the AVX-512 level shares: the intrinsics, and the 64-bit
// bit operations that 32-bit x86 has only on halves. Included only by that
// level's files, compiled for its instructions: everything here is inline with
// internal linkage (an unnamed namespace), so the linker never keeps a copy
// for callers on another processor.

#include <cstdint>

#if defined(__GNUC__) && !defined(__clang__)
// GCC before 13 takes the intrinsics' deliberately undefined pass-through
// operands for uninitialized reads (with the sanitizers, for certain ones).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

namespace payfile_internal {
namespace avx512 {
namespace {

// The bits of v where m has ones, packed to the bottom.
inline std::uint64_t pext(std::uint64_t v, std::uint64_t m) {
#if defined(__x86_64__)
  return _pext_u64(v, m);
#else
  const auto lo = static_cast<std::uint32_t>(m);
  return _pext_u32(static_cast<std::uint32_t>(v), lo) |
         std::uint64_t(
             _pext_u32(static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(m >> 32)))
             << _mm_popcnt_u32(lo);
#endif
}

// The low bits of v spread to where m has ones.
inline std::uint64_t pdep(std::uint64_t v, std::uint64_t m) {
#if defined(__x86_64__)
  return _pdep_u64(v, m);
#else
  const auto lo = static_cast<std::uint32_t>(m);
  return _pdep_u32(static_cast<std::uint32_t>(v), lo) |
         std::uint64_t(_pdep_u32(static_cast<std::uint32_t>(v >> _mm_popcnt_u32(lo)),
                                 static_cast<std::uint32_t>(m >> 32)))
             << 32;
#endif
}

inline unsigned popcount(std::uint64_t v) {
#if defined(__x86_64__)
  return static_cast<unsigned>(_mm_popcnt_u64(v));
#else
  return static_cast<unsigned>(_mm_popcnt_u32(static_cast<std::uint32_t>(v)) +
                               _mm_popcnt_u32(static_cast<std::uint32_t>(v >> 32)));
#endif
}

} // namespace
} // namespace avx512
} // namespace payfile_internal

#endif
