#ifndef PAYFILE_TESTS_KERNEL_MODEL_H
#define PAYFILE_TESTS_KERNEL_MODEL_H

// What a line kernel must give, told without any kernel: whether a line is clean,
// byte by byte, and whether a kernel's numbers for a line are those that the
// general scanner takes from it. Shared by the kernel test and fuzz target.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scan/kernel.h"
#include "scan/numbers.h"
#include "scan/takings.h"

namespace kernel_model {

// Whether the line at p (64 bytes and more readable) is clean, by the kernel's
// contract: its LF within 64 bytes, before it only digits, blank, tab, VT, FF,
// minus signs directly before a digit, a CR directly before the LF, and no run of
// more than 8 digits.
inline bool clean(const char *p) {
  const void *found = std::memchr(p, '\n', 64);
  if (found == nullptr)
    return false;
  const auto lf = static_cast<size_t>(static_cast<const char *>(found) - p);
  size_t run = 0;
  for (size_t i = 0; i < lf; ++i) {
    const char c = p[i];
    const bool digit = c >= '0' && c <= '9';
    run = digit ? run + 1 : 0;
    if (run > 8)
      return false;
    if (digit || c == ' ' || c == '\t' || c == '\v' || c == '\f')
      continue;
    if (c == '-' && p[i + 1] >= '0' && p[i + 1] <= '9')
      continue;
    if (c == '\r' && i + 1 == lf)
      continue;
    return false;
  }
  return true;
}

// What the general scanner takes from the line at p, to its first LF: the
// numbers in order (Asz and ho as far as they were taken, then the amounts),
// how the takings ended, and the LF.
struct scanned {
  std::vector<int32_t> numbers;
  payfile_internal::stop why;
  const char *lf;
};
inline scanned scan_line(const char *p) {
  const char *lf = p;
  while (*lf != '\n')
    ++lf;
  payfile_internal::takings t;
  std::vector<int32_t> amounts;
  const auto keep = [&amounts](int a) { amounts.push_back(a); };
  t.feed(p, lf, keep);
  t.done(keep);
  scanned s{{}, t.why, lf};
  if (t.taken > 0)
    s.numbers.push_back(t.asz);
  if (t.taken > 1)
    s.numbers.push_back(t.ho);
  s.numbers.insert(s.numbers.end(), amounts.begin(), amounts.end());
  return s;
}

// Empty when `c` is what the general scanner takes from the line at p: the same
// numbers, then only white space up to the LF at c.lf, and c.sum the wrapping
// sum of the numbers from the third on; else what differs.
inline std::string scanner_differs(const char *p, const payfile_internal::clean_numbers &c) {
  if (c.n > 32)
    return "n is " + std::to_string(c.n);
  const scanned s = scan_line(p);
  std::string why;
  if (s.numbers != std::vector<int32_t>(c.v, c.v + c.n))
    why += "numbers differ; ";
  if (s.why != payfile_internal::stop::blank)
    why += "the scanner stops on a byte that is not white space; ";
  if (s.lf != c.lf)
    why += "the LF differs; ";
  uint32_t sum = 0;
  for (size_t i = 2; i < s.numbers.size(); ++i)
    sum += static_cast<uint32_t>(s.numbers[i]);
  if (sum != c.sum)
    why += "the sum differs; ";
  return why;
}

} // namespace kernel_model

#endif
