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

// felsorolo with its read-ahead record in view.
class open_felsorolo : public felsorolo {
public:
  using felsorolo::felsorolo;
  const befizetes &ahead() const { return dx; }
};

// Walks `bytes` with the calls of `calls` (F, N, Z; Next is repeated until End
// after the last one) against the plain model: End, Current and the read-ahead
// record must be the model's after every call. The number of calls made.
int walk_with_model(const std::string &bytes, const std::string &calls) {
  tempfile file(bytes);
  open_felsorolo f(file.path());
  reference::enumerator want(bytes);
  int steps = 0;
  const bool failed = ::testing::Test::HasFailure();
  auto same = [&](const char *call) {
    SCOPED_TRACE(std::string("after call ") + std::to_string(steps) + ", " + call);
    ++steps;
    EXPECT_EQ(f.End(), want.End());
    EXPECT_EQ(f.Current().asz, want.Current().asz);
    EXPECT_EQ(f.Current().egynl, want.Current().egynl);
    EXPECT_EQ(f.ahead().Asz, want.ahead().Asz);
    EXPECT_EQ(f.ahead().ho, want.ahead().ho);
    EXPECT_EQ(f.ahead().be, want.ahead().be);
    return failed || !::testing::Test::HasFailure();
  };
  for (char c : calls) {
    if (c == 'F') {
      f.First();
      want.First();
    } else if (c == 'N') {
      f.Next();
      want.Next();
    } else {
      f.Zar();
      want.Zar();
    }
    if (!same(c == 'F' ? "First" : c == 'N' ? "Next" : "Zar"))
      return steps;
  }
  while (!want.End()) {
    f.Next();
    want.Next();
    if (!same("Next"))
      return steps;
  }
  return steps;
}

// Runs of varied length, from one record to thousands (a run of clean lines is
// summed at once past its first few KiB), with lines that are not clean in the
// middle of runs (text, more than 64 bytes, a single number, a blank line of
// spaces, numbers out of range), CR LF ends, over several read blocks.
std::string long_runs(unsigned seed, size_t bytes) {
  std::string out;
  unsigned r = seed;
  auto next = [&r] { return (r = r * 1103515245u + 12345u) >> 8; };
  int asz = 0;
  while (out.size() < bytes) {
    asz += 1 + static_cast<int>(next() % 3);
    const unsigned len = next() % 16 == 0 ? 1000 + next() % 3000 : 1 + next() % 8;
    for (unsigned i = 0; i < len; ++i) {
      std::string line = std::to_string(asz) + " " + std::to_string(next() % 13);
      switch (next() % 64) {
      case 0:
        line += " 12 x 7";
        break;
      case 1:
        for (int a = 0; a < 30; ++a)
          line += " " + std::to_string(next() % 100000);
        break;
      case 2:
        line = std::to_string(asz);
        break;
      case 3:
        line += " 9999999999 5";
        break;
      case 4:
        line += " -2147483648 -1";
        break;
      default:
        for (unsigned a = next() % 6; a > 0; --a)
          line += (next() % 9 == 0 ? " -" : " ") + std::to_string(next() % 10000000);
      }
      out += line + (next() % 16 == 0 ? "\r\n" : "\n");
    }
  }
  return out;
}

// A long file of short runs, enumerated to its end, gives what the plain model
// gives.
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
  EXPECT_GT(walk_with_model(bytes, "F"), 10000);
}

// Long runs, however their data end: every step and the record read ahead are
// the model's, the end of a long run's last line included.
TEST(Felsorolo, LongRunsStepByStepAsTheModel) {
  std::string runs = long_runs(7, 600000);
  // The data end in a long run of clean lines.
  for (int i = 0; i < 2000; ++i)
    runs += "77 " + std::to_string(i % 12) + " 1 -2 " + std::to_string(i) + "\n";
  struct ending {
    const char *name;
    std::string bytes;
  } endings[] = {
      {"the end of the file", runs},
      {"a last line without LF", runs + "77 1 5 6"},
      {"an empty line, then more", runs + "\n5 1 10\n"},
      {"a CR LF line that is empty", runs + "\r\n5 1 10\n"},
      {"byte 26 in the last line", runs + "77 1 5\x1a 6\n77 1 8\n"},
      {"byte 26 at a line start", runs + "\x1a" + "77 1 5\n"},
  };
  for (const ending &e : endings) {
    SCOPED_TRACE(e.name);
    EXPECT_GT(walk_with_model(e.bytes, "F"), 50);
  }
}

// Calls out of the plain order over long runs: a second First drops the record
// read ahead unsummed, and Next after Zar sums it alone.
TEST(Felsorolo, LongRunsInEveryCallingOrder) {
  const std::string runs = long_runs(11, 300000);
  for (const char *calls : {"FF", "FNNFNF", "FNNNNNNNNNNNNFFF", "FZ", "FNNZ", "FNZNN", "FFZNN"}) {
    SCOPED_TRACE(calls);
    walk_with_model(runs, calls);
  }
}

} // namespace
