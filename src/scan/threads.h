#ifndef PAYFILE_SCAN_THREADS_H
#define PAYFILE_SCAN_THREADS_H

// The thread policy, decided here alone: how many threads an input's scan
// takes (payfile::jobs_for), how many inputs a program takes at once and which
// input takes every thread instead (egyenlegek.h), and the bytes of a range.

#include <cstddef>

#include "egyenlegek.h"

namespace payfile_internal {

// The bytes of the ranges that the threads take in turn under `opt`.
std::size_t range_of(const payfile::options &opt);

} // namespace payfile_internal

#endif
