// The balances tool as a process: its output bytes, usage and exit status.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "tempfile.h"

namespace {

#ifdef _WIN32
const std::string eol = "\r\n";
#else
const std::string eol = "\n";
#endif

const std::string tool = PROGRAM_BALANCES;

// Line ends of the expected output are written as \n and become the platform's.
std::string lines(const std::string &s) {
  std::string out;
  for (char c : s)
    out += c == '\n' ? eol : std::string(1, c);
  return out;
}

struct file_case {
  const char *name;
  std::string file;
  std::string out;
};

const file_case files[] = {
    {"runs in file order", "1 1 100\n1 2 50\n2 1 30\n1 3 5\n", "1 150\n2 30\n1 5\n"},
    {"one run without amounts", "0 0\n", "0 0\n"},
    {"one run of Asz 0 summing to 0", "0 1 5 -5\n0 2\n", "0 0\n"},
    {"a line of white space is a record", "  \n", "0 0\n"},
    {"an empty file", "", ""},
    {"an empty first line", "\n1 1 10\n", ""},
    {"an empty line ends the balances", "1 1 10\n\n2 1 20\n", "1 10\n"},
    {"byte 26 ends the data", "1 1 10\r\n2 1 20\x1a\r\n3 1 1\r\n", "1 10\n2 20\n"},
    {"bounds and wraparound", "-2147483648 0 -1\n2147483647 0 2147483647 1\n",
     "-2147483648 -1\n2147483647 -2147483648\n"},
};

TEST(Balances, PrintsOneLineABalance) {
  for (const file_case &c : files) {
    SCOPED_TRACE(c.name);
    tempfile f(c.file);
    outcome r = run({tool, f.path()});
    EXPECT_EQ(r.out, lines(c.out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Balances, ManyBalancesAreAllWritten) {
  // More output than one write block holds.
  std::string file, want;
  for (int i = 0; i < 50000; ++i) {
    file += std::to_string(i) + " 1 " + std::to_string(i * 3) + " -1\n";
    want += std::to_string(i) + " " + std::to_string(i * 3 - 1) + "\n";
  }
  tempfile f(file);
  outcome r = run({tool, f.path()});
  EXPECT_EQ(r.out, lines(want));
  EXPECT_EQ(r.status, 0);
}

TEST(Balances, UsageAndErrors) {
  tempfile f("1 1 1\n");
  struct call {
    std::vector<std::string> args;
    int status;
    bool usage_out, usage_err;
    std::string err;
  };
  const call calls[] = {
      {{"--help"}, 0, true, false, ""},
      {{"-h"}, 0, true, false, ""},
      {{}, 2, false, true, ""},
      {{f.path(), f.path()}, 2, false, true, ""},
      {{"--frobnicate", f.path()}, 2, false, true, "balances: unknown option '--frobnicate'"},
      {{temp_path()}, 1, false, false, "Hibas fajlnev" + eol},
  };
  for (const call &c : calls) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(c.args));
    outcome r = run(argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.find("usage: balances FILE") == 0, c.usage_out) << r.out;
    EXPECT_EQ(r.err.find("usage: balances FILE") != std::string::npos, c.usage_err) << r.err;
    if (!c.usage_out && !c.usage_err) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err.find(c.err), 0u) << r.err;
  }
}

TEST(Balances, DoubleDashEndsTheOptions) {
  tempfile f("4 1 4\n");
  outcome r = run({tool, "--", f.path()});
  EXPECT_EQ(r.out, lines("4 4\n"));
  EXPECT_EQ(r.status, 0);
}

TEST(Balances, AFailedWriteIsReported) {
  if (!have_full_device())
    GTEST_SKIP() << "no full device here";
  tempfile f("4 1 4\n");
  outcome r = run({tool, f.path()}, stream::file, stream::full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "balances: cannot write the output\n");
}

} // namespace
