#include "threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>

namespace payfile_internal {

namespace {

constexpr std::size_t default_range = std::size_t(1) << 18;

// About what one thread scans in the time that starting one more thread and
// handing it work costs. With n threads a file of s bytes takes about
// s / n + n * start_cost scans' time, least at n = sqrt(s / start_cost): a
// thread for every processor only pays off on a large file.
constexpr double start_cost = 1 << 20;

// A file this large takes every thread on its own; below it, among many files,
// the threads' start costs more than they gain, and many such files run at
// once instead.
constexpr std::uint64_t large = std::uint64_t(4) << 20;

unsigned processors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

} // namespace

std::size_t range_of(const payfile::options &opt) {
  return opt.range == 0 ? default_range : opt.range;
}

unsigned member_jobs(std::uint64_t bytes, const payfile::options &opt) {
  if (opt.jobs != 0)
    return opt.jobs;
  return static_cast<unsigned>(std::min<double>(
      processors(),
      std::max(1.0, std::round(std::sqrt(4.0 * static_cast<double>(bytes) / start_cost)))));
}

} // namespace payfile_internal

namespace payfile {

unsigned jobs_for(const input &in, const options &opt) {
  using namespace payfile_internal;
  if (!in.seekable())
    return 1;
  unsigned jobs = opt.jobs;
  if (jobs == 0)
    jobs = static_cast<unsigned>(std::min<double>(
        processors(),
        std::max(1.0, std::round(std::sqrt(static_cast<double>(in.size()) / start_cost)))));
  const std::size_t range = range_of(opt);
  const std::uint64_t ranges = (in.size() + range - 1) / range;
  return static_cast<unsigned>(std::max<std::uint64_t>(std::min<std::uint64_t>(jobs, ranges), 1));
}

unsigned inputs_at_once(std::size_t inputs, unsigned jobs) {
  if (inputs <= 1)
    return 1;
  const unsigned n = jobs != 0 ? jobs : payfile_internal::processors();
  return static_cast<unsigned>(std::min<std::size_t>(n, inputs));
}

bool takes_every_thread(const input &in) {
  return in.seekable() && in.size() >= payfile_internal::large;
}

} // namespace payfile
