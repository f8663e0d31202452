#ifndef PAYFILE_SCAN_THREADS_H
#define PAYFILE_SCAN_THREADS_H

// The thread policy, decided here alone: how many threads an input's scan
// takes (payfile::jobs_for), how many inputs a program takes at once and which
// input takes every thread instead (egyenlegek.h), and the bytes of a range.

#include <cstddef>
#include <cstdint>

#include "egyenlegek.h"

namespace payfile_internal {

// The bytes of the ranges that the threads take in turn under `opt`.
std::size_t range_of(const payfile::options &opt);

// The threads for a compressed regular file of `bytes` taken member by member
// (payfile/members.h) under `opt`: opt.jobs, or when it is 0 about
// sqrt(4 * bytes / 1 MiB) up to every processor, a compressed byte costing
// its decoding besides the scan of the text it gives.
unsigned member_jobs(std::uint64_t bytes, const payfile::options &opt);

} // namespace payfile_internal

#endif
