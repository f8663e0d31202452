#include <charconv>
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "scan/balance_text.h"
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

// The scalar writer of a balance's text, in forms whose pieces are shorter and
// longer than the copies it makes of them at once.
TEST(Decimal, PutBalanceWritesEachForm) {
  struct form_case {
    std::string mark, separator, end;
  };
  const form_case forms[] = {
      {"", " ", "\n"},
      {"\"pay,1.txt\",", ",", "\r\n"},
      {std::string(16, 'a') + ":", std::string(16, ','), std::string(17, 'e')},
      {std::string(64, 'b'), "\t", "\n"},
      {std::string(65, 'c') + ":", std::string(65, ' '), std::string(70, '}')},
  };
  const int values[] = {0, 7, -7, 123456789, INT_MAX, INT_MIN};
  for (const form_case &c : forms) {
    SCOPED_TRACE(c.mark + "|" + c.separator + "|" + c.end);
    const payfile_internal::form_text t(c.mark.data(), c.mark.size(), c.separator.data(),
                                        c.separator.size(), c.end.data(), c.end.size());
    std::string buf(payfile_internal::room_of(t.form()), '#');
    for (int asz : values)
      for (int egynl : values) {
        const char *e = payfile_internal::put_balance(&buf[0], t.form(), asz, egynl);
        ASSERT_EQ(std::string(buf.data(), static_cast<size_t>(e - buf.data())),
                  c.mark + std::to_string(asz) + c.separator + std::to_string(egynl) + c.end);
      }
  }
}

} // namespace
