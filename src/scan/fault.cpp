#include "fault.h"

#include <atomic>

namespace payfile_internal {

namespace {
std::atomic<int> failing{0};
std::atomic<std::uint64_t> failing_at{0};
} // namespace

void fail_reads_at(std::uint64_t offset, int error) {
  failing_at.store(offset, std::memory_order_relaxed);
  failing.store(error, std::memory_order_release);
}

// The error number that stands for a seeming end of the input.
constexpr int ended = -1;

void end_reads_at(std::uint64_t offset) { fail_reads_at(offset, ended); }

std::uint64_t seen_size(std::uint64_t size) {
  if (failing.load(std::memory_order_acquire) != ended)
    return size;
  const std::uint64_t at = failing_at.load(std::memory_order_relaxed);
  return at < size ? at : size;
}

std::size_t allowed(std::uint64_t offset, std::size_t n, int &error) {
  const int e = failing.load(std::memory_order_acquire);
  if (e == 0)
    return n;
  const std::uint64_t at = failing_at.load(std::memory_order_relaxed);
  if (offset >= at) {
    error = e == ended ? 0 : e;
    return 0;
  }
  return at - offset < n ? static_cast<std::size_t>(at - offset) : n;
}

} // namespace payfile_internal
