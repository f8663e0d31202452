#ifndef PAYFILE_SCAN_FAULT_H
#define PAYFILE_SCAN_FAULT_H

// A seam for tests and fuzzing: read errors made to order, for every input of the
// process. Off unless fail_reads_at was called; one atomic load per read then.

#include <cstddef>
#include <cstdint>

namespace payfile_internal {

// From now on every read that reaches the file offset `offset` fails with the
// system error `error` there; error 0 turns it off again.
void fail_reads_at(std::uint64_t offset, int error);

// From now on the input seems to end at `offset`: a read there or past it
// gives nothing, as the read of a file truncated while it is read.
void end_reads_at(std::uint64_t offset);

// The size the system tells for a file of `size` bytes: no more than where the
// input seems to end.
std::uint64_t seen_size(std::uint64_t size);

// How much of a read of n bytes at `offset` may go ahead: n, or fewer up to the
// failing offset; 0 with `error` set when the read fails at once, 0 without
// when the input seems to end there.
std::size_t allowed(std::uint64_t offset, std::size_t n, int &error);

} // namespace payfile_internal

#endif
