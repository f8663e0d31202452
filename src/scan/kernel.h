#ifndef PAYFILE_SCAN_KERNEL_H
#define PAYFILE_SCAN_KERNEL_H

// The levels of the instruction set and what each has: a line kernel (the
// numbers of a clean line at a fraction of the cost of the general scanner),
// a block kernel (block.h) and a balance writer (balance_form.h), a row of
// the level table each. Every level gives the same numbers and text for every
// line it takes; the dispatch picks the best level that the processor and the
// system have, once per process.
//
// Kept free of inline functions: the level files are compiled for instruction
// sets that not every processor has, and the linker would otherwise be free to
// keep their copy of an inline function for every caller.

#include <cstddef>
#include <cstdint>

namespace payfile_internal {

// The numbers of one clean line.
struct clean_numbers {
  std::int32_t v[32]; // the line's numbers in order: Asz, ho, then the amounts
  std::uint32_t n;    // how many, 0 to 32
  std::uint32_t sum;  // the wrapping sum of v[2..n): the line's amounts
  const char *lf;     // the LF that ends the line
};

// For the line that starts at p, of which at least 64 bytes are readable: true,
// with `out` filled, when the line is clean; false, with `out` unspecified,
// otherwise. A clean line has its LF within the 64 bytes from p, and before it
// only decimal digits, blanks, tabs, vertical tabs, form feeds, minus signs
// directly before a digit, and a CR directly before the LF; no run of digits is
// longer than 8. A kernel may turn down any line, clean or not (the general
// scanner takes it then), and never takes one that is not clean.
using line_kernel = bool (*)(const char *p, clean_numbers &out);

// The levels, in the order of preference, the best last: X(name) for each. A
// level's name is its namespace, what PAYFILE_KERNEL names it by, and, upper
// case, its PAYFILE_KERNEL_<NAME> when the build has it (src/CMakeLists.txt).
// The enum, its count, the levels' names and their declarations below are
// made from it.
#define PAYFILE_LEVELS(X) X(portable) X(sse2) X(avx2) X(avx512) X(neon)

#define PAYFILE_LEVEL_ENUM(name) name,
enum class level : unsigned char { PAYFILE_LEVELS(PAYFILE_LEVEL_ENUM) };
#undef PAYFILE_LEVEL_ENUM
#define PAYFILE_LEVEL_ID(name) level::name,
constexpr level all_levels[] = {PAYFILE_LEVELS(PAYFILE_LEVEL_ID)};
#undef PAYFILE_LEVEL_ID
constexpr int levels = sizeof all_levels / sizeof all_levels[0];

struct block_runs;
// See block.h.
using block_kernel = const char *(*)(const char *p, const char *end, block_runs &r);
struct run;
struct balance_form;
// See balance_form.h.
using balance_writer = std::size_t (*)(char *&out, const run *r, std::size_t n,
                                       const balance_form &form);

// One level of the instruction set: a row of the level table. A new level is
// one file of kernels (a block kernel is a vector layer: see block_generic.h),
// its name in PAYFILE_LEVELS, its row, and its payfile_level line in
// src/CMakeLists.txt.
struct level_row {
  level id;
  const char *name;      // what PAYFILE_KERNEL names it by
  bool (*supported)();   // whether the processor and the system have it
  line_kernel kernel;    // nullptr when not built in
  block_kernel block;    // nullptr when it has no block kernel
  balance_writer writer; // nullptr when balances are written one by one
};

// Every level, built in or not, one row each in the order of `level`
// (dispatch.cpp).
extern const level_row level_table[levels];

// Whether the level is built in and the processor and the system have its
// instructions.
bool available(const level_row &r);

// The kernel of `l`, or nullptr when it is not available.
line_kernel kernel_of(level l);

// The level in use, chosen once, on the first call: the one that the
// environment variable PAYFILE_KERNEL names (a level's name) when it is
// available, else the best available; a name that is no level is
// reported by payfile::unknown_kernel(). The line source and the scan take
// their kernels from it.
const level_row &active();
level active_level();
// The block kernel of the level in use, or nullptr: active().block.
block_kernel active_block();
// The available level named `name` (options::kernel), else active().
const level_row &level_for(const char *name);

// The level's name.
const char *name_of(level l);

// What a level's files may define, in its namespace: the line kernel (above),
// the block kernel (block.h) and the balance writer (balance_form.h); its row
// names those it has.
#define PAYFILE_LEVEL_DECLARE(name)                                                                \
  namespace name {                                                                                 \
  bool clean(const char *p, clean_numbers &out);                                                   \
  const char *scan_block(const char *p, const char *end, block_runs &r);                           \
  std::size_t put_balances(char *&out, const run *r, std::size_t n, const balance_form &form);     \
  }
PAYFILE_LEVELS(PAYFILE_LEVEL_DECLARE)
#undef PAYFILE_LEVEL_DECLARE

} // namespace payfile_internal

#endif
