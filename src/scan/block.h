#ifndef PAYFILE_SCAN_BLOCK_H
#define PAYFILE_SCAN_BLOCK_H

// The block kernel: the runs of a stretch of whole lines, each byte classified
// once across line boundaries, for the levels that have one. One algorithm
// (block_generic.h) over a vector layer per level (block_<level>.cpp). Kept free
// of inline functions, like kernel.h, since the level files are compiled for
// instruction sets that not every processor has.

#include <cstddef>
#include <cstdint>

#include "balance_form.h"
#include "kernel.h"

namespace payfile_internal {

// A run of consecutive records with the same Asz: its Asz and the wrapping sum
// of its amounts.
struct run {
  std::int32_t asz;
  std::uint32_t sum;
};

// What a block kernel adds to: the runs it completed, and the one still open.
// Its sums wrap; a kernel tells instead whether an exact sum may lie outside
// the int range (`wide`), keeping for that a 64-bit sum a chunk, so that where
// it says no, every sum it gave is exact read as an int.
struct block_runs {
  run *out; // completed runs are appended at out[n], n < cap
  std::size_t cap = 0;
  std::size_t n = 0;
  run open{0, 0};            // the run that the next record may continue
  bool have = false;         // whether `open` holds a run
  std::uint64_t records = 0; // records taken
  // Before: the open run's exact sum so far. After: unchanged.
  std::int64_t open_sum = 0;
  // After: the exact sum of a run completed or open may lie outside the int
  // range; the runs are then not to be used, and their lines are to be taken
  // by a scanner that sums exactly.
  bool wide = false;
  // Before: whether to stop soon after `wide` is set, the stop and the runs
  // then unspecified but `records` an upper bound of the lines looked at.
  bool exact = false;
};

// How far the 64-bit sum of every amount taken may move from its value at the
// start of the chunk where the open run began, before a sum may leave the int
// range: below 2^wide_shift either way. The amounts of a chunk of 64 bytes
// ending in it add up to less than 8e8 either way (8 numbers of 8 digits), and
// a run's first and last chunk each give it at most that beside what the sums
// at the chunks' starts tell: 2^29 + 1.6e9 < INT32_MAX.
constexpr unsigned wide_shift = 29;

// Takes the lines from p on, in order, while each is clean and has two numbers
// or more, adding each record to `r`: its Asz (the line's first number) and its
// amounts (the numbers from the third on) to the open run when the Asz is the
// open run's, else the open run is appended to r.out and a new one opened.
// Returns the start of the first line not taken: `end` when all were, or a
// line that is not clean, is empty, or has fewer than two numbers, or the line
// whose record would append a run to r.out when it is full (r.n == r.cap); `r`
// then holds the lines before it, and out[n..cap) may have been written. Lines
// lie wholly in [p, end): end follows an LF; at least 64 readable bytes follow
// end, and no byte before p or more than 64 past end is read. Clean is kernel.h's
// definition without the 64-byte bound: decimal digits, blanks, tabs, VTs, FFs,
// minus signs directly before a digit, a CR directly before the LF, and no run
// of more than 8 digits.
// (The type block_kernel, declared in kernel.h, is a pointer to such a function;
// kernel.h declares each level's scan_block.)

} // namespace payfile_internal

#endif
