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
struct block_runs {
  run *out; // completed runs are appended at out[n], n < cap
  std::size_t cap = 0;
  std::size_t n = 0;
  run open{0, 0};            // the run that the next record may continue
  bool have = false;         // whether `open` holds a run
  std::uint64_t records = 0; // records taken
};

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
