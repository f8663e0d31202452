#include <charconv>
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "scan/decimal.h"

namespace {

namespace decimal = payfile_internal::decimal;

std::string text(int v) {
  char buf[11 + decimal::slack];
  return std::string(buf, decimal::put(buf, v));
}

TEST(Decimal, WritesWhatToCharsWrites) {
  const int edges[] = {0,        1,           -1,        9,           10,         -10,
                       99999999, 100000000,   -99999999, -100000000,  999999999,  1000000000,
                       INT_MAX,  INT_MAX - 1, INT_MIN,   INT_MIN + 1, 1234567890, -1000000001};
  for (int v : edges)
    EXPECT_EQ(text(v), std::to_string(v));
  // Every digit count and sign, and values around each power of ten.
  for (long long p = 1; p <= 1000000000; p *= 10)
    for (long long d = -3; d <= 3; ++d)
      for (long long s : {1LL, -1LL}) {
        const auto v = static_cast<int>(s * (p + d));
        EXPECT_EQ(text(v), std::to_string(v));
      }
  for (long long v = INT_MIN; v <= INT_MAX; v += 65537)
    ASSERT_EQ(text(static_cast<int>(v)), std::to_string(v));
}

} // namespace
