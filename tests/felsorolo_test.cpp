#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <felsorolo.h>

#include "reference.h"
#include "tempfile.h"

namespace {

std::string show(felsorolo &f) {
  Egyenleg b = f.Current();
  return std::to_string(b.asz) + " " + std::to_string(b.egynl) + (f.End() ? " end" : "");
}

// Each call of `calls` is F (First), N (Next), Z (Zar) or . (nothing); after each
// one the balance and End are taken: "asz egynl", with " end" when End is true.
struct walk {
  const char *name;
  std::string file;
  std::string calls;
  std::vector<std::string> after;
};

const walk walks[] = {
    // runs
    {"a run of two, then one", "1 1 100\n1 2 50\n2 1 30\n", "FN", {"1 150", "2 30 end"}},
    {"runs are consecutive only",
     "1 1 100\n2 1 30\n1 2 50\n",
     "FNN",
     {"1 100", "2 30", "1 50 end"}},
    {"ho takes no part; records without amounts still belong to the run",
     "4 1 10 20 30\n4 2\n4 3 -5\n",
     "F",
     {"4 55 end"}},
    {"a run without amounts is 0", "3 1\n3 2\n5 1 1\n", "FN", {"3 0", "5 1 end"}},
    {"one record", "9 9 -1 -2", "FN", {"9 -3 end", "9 0 end"}},
    // the end
    {"an empty file", "", "FN", {"0 0 end", "0 0 end"}},
    {"an empty first line", "\n1 1 10\n", "F", {"0 0 end"}},
    {"an empty line ends the enumeration",
     "1 1 10\n\n2 1 20\n",
     "FNN",
     {"1 10 end", "1 0 end", "1 0 end"}},
    {"Next after the end reads nothing and gives 0",
     "1 1 5\n2 1 7\n",
     "FNN",
     {"1 5", "2 7 end", "2 0 end"}},
    {"byte 26 ends the enumeration",
     "1 1 5\n1 1 6\x1a"
     "1 1 7\n2 1 1\n",
     "F",
     {"1 11 end"}},
    // calling order
    {"before First", "1 1 5\n", ".N", {"0 0 end", "0 0 end"}},
    {"a second First drops the read-ahead record",
     "1 1 100\n2 1 30\n3 1 7\n4 1 1\n",
     "FF",
     {"1 100", "3 7"}},
    {"Next after Zar sums the read-ahead record alone",
     "1 1 100\n2 1 30\n2 1 40\n",
     "FZN",
     {"1 100", "1 100", "2 30 end"}},
    // the 32-bit sum wraps
    {"INT_MAX + 1", "1 1 2147483647\n1 1 1\n", "F", {"1 -2147483648 end"}},
    {"INT_MIN - 1", "1 1 -2147483648 -1\n", "F", {"1 2147483647 end"}},
    {"wrapping there and back", "1 1 2147483647 2147483647 2\n", "F", {"1 0 end"}},
};

TEST(Felsorolo, EachWalkGivesItsBalances) {
  for (const walk &w : walks) {
    SCOPED_TRACE(w.name);
    ASSERT_EQ(w.calls.size(), w.after.size());
    tempfile file(w.file);
    felsorolo f(file.path());
    std::vector<std::string> seen;
    for (char c : w.calls) {
      if (c == 'F')
        f.First();
      else if (c == 'N')
        f.Next();
      else if (c == 'Z')
        f.Zar();
      seen.push_back(show(f));
    }
    EXPECT_EQ(seen, w.after);
  }
}

// A long file of runs of varied length, enumerated to its end, gives what the
// plain model gives.
TEST(Felsorolo, AgreesWithTheModelOverAWholeFile) {
  std::string bytes;
  unsigned r = 12345;
  auto next = [&r] { return r = r * 1103515245u + 12345u; };
  for (int i = 0; i < 20000; ++i) {
    int asz = static_cast<int>(next() >> 16) % 4;
    bytes += std::to_string(asz) + " " + std::to_string(i);
    for (unsigned n = next() >> 29; n > 0; --n)
      bytes += " " + std::to_string(static_cast<int>(next()));
    bytes += "\n";
  }
  tempfile file(bytes);
  felsorolo f(file.path());
  reference::enumerator want(bytes);
  f.First();
  want.First();
  int steps = 1;
  for (;;) {
    ASSERT_EQ(f.End(), want.End()) << "step " << steps;
    ASSERT_EQ(f.Current().asz, want.Current().asz) << "step " << steps;
    ASSERT_EQ(f.Current().egynl, want.Current().egynl) << "step " << steps;
    if (f.End())
      break;
    f.Next();
    want.Next();
    ++steps;
  }
  EXPECT_GT(steps, 10000);
}

} // namespace
