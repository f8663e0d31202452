// The balances tool as a process: its output bytes, usage and exit status.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "tempfile.h"

namespace {

const std::string tool = PROGRAM_BALANCES;

struct file_case {
  const char *name;
  std::string file;
  std::string out;
  int findings = 0; // lines with findings, told in the summary on standard error
};

const file_case files[] = {
    {"runs in file order", "1 1 100\n1 2 50\n2 1 30\n1 3 5\n", "1 150\n2 30\n1 5\n"},
    {"one run without amounts", "0 0\n", "0 0\n"},
    {"one run of Asz 0 summing to 0", "0 1 5 -5\n0 2\n", "0 0\n"},
    {"a line of white space is a record", "  \n", "0 0\n", 1},
    {"an empty file", "", ""},
    {"an empty first line", "\n1 1 10\n", "", 1},
    {"an empty line ends the balances", "1 1 10\n\n2 1 20\n", "1 10\n", 1},
    {"byte 26 ends the data", "1 1 10\r\n2 1 20\x1a\r\n3 1 1\r\n", "1 10\n2 20\n", 1},
    {"bounds and wraparound", "-2147483648 0 -1\n2147483647 0 2147483647 1\n",
     "-2147483648 -1\n2147483647 -2147483648\n"},
};

TEST(Balances, PrintsOneLineABalance) {
  for (const file_case &c : files) {
    SCOPED_TRACE(c.name);
    tempfile f(c.file);
    for (const char *jobs : {"-j1", "-j3"}) {
      outcome r = run({tool, jobs, f.path()});
      EXPECT_EQ(r.out, lines(c.out));
      EXPECT_EQ(r.status, 0);
      if (c.findings == 0)
        EXPECT_EQ(r.err, "");
      else
        EXPECT_EQ(r.err.find("balances: " + f.path() + ": 1 line has findings"), 0u) << r.err;
      // --check lists them and says so in its status; -q keeps the summary back.
      outcome checked = run({tool, "--check", jobs, f.path()});
      EXPECT_EQ(checked.out, r.out);
      EXPECT_EQ(checked.status, c.findings == 0 ? 0 : 3);
      outcome quiet = run({tool, "-q", jobs, f.path()});
      EXPECT_EQ(quiet.out, r.out);
      EXPECT_EQ(quiet.err, "");
    }
  }
}

TEST(Balances, ManyBalancesAreAllWritten) {
  // More output than one write block holds, from more than one range of lines
  // when several threads take them: runs cross the ranges' ends.
  std::string file, want;
  for (int i = 0; i < 150000; ++i) {
    file += std::to_string(i / 2) + " 1 " + std::to_string(i * 3) + " -1\n";
    if (i % 2 == 1)
      want += std::to_string(i / 2) + " " + std::to_string(i * 6 - 5) + "\n";
  }
  tempfile f(file);
  for (const char *jobs : {"-j1", "-j4"}) {
    SCOPED_TRACE(jobs);
    outcome r = run({tool, jobs, f.path()});
    EXPECT_EQ(r.out, lines(want));
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Balances, UsageAndErrors) {
  tempfile f("1 1 1\n");
  const std::string missing = temp_path();
  struct call {
    std::vector<std::string> args;
    int status;
    bool usage_out, usage_err;
    std::string err;
  };
  const call calls[] = {
      {{"--help"}, 0, true, false, ""},
      {{"-h"}, 0, true, false, ""},
      {{f.path(), f.path()}, 2, false, true, "balances: one FILE at most"},
      {{"--frobnicate", f.path()}, 2, false, true, "balances: unknown option '--frobnicate'"},
      {{"-j", "0", f.path()}, 2, false, true, "balances: bad number of jobs '0'"},
      {{"--jobs=x", f.path()}, 2, false, true, "balances: bad number of jobs 'x'"},
      {{"-j"}, 2, false, true, "balances: option '-j' needs a number"},
      {{missing}, 1, false, false, "balances: " + missing + ": No such file or directory" + eol},
  };
  for (const call &c : calls) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(c.args));
    outcome r = run(argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.find("usage: balances [OPTION]... [FILE]") == 0, c.usage_out) << r.out;
    EXPECT_EQ(r.err.find("usage: balances") != std::string::npos, c.usage_err) << r.err;
    if (!c.usage_out && !c.usage_err) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err.find(c.err), 0u) << r.err;
  }
}

TEST(Balances, HelpListsEveryOptionAndStatus) {
  outcome r = run({tool, "--help"});
  for (const char *s : {"--jobs", "--check", "--quiet", "--progress", "--no-progress", "--version",
                        "0 success", "1 the input", "2 a usage error", "3 findings"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
  outcome v = run({tool, "--version"});
  EXPECT_EQ(v.out, lines("balances " PAYFILE_VERSION "\n"));
  EXPECT_EQ(v.status, 0);
}

// With no FILE the tool reads standard input: here an empty file.
TEST(Balances, NoFileReadsStandardInput) {
  outcome r = run({tool});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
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
  for (const std::vector<std::string> &argv :
       {std::vector<std::string>{tool, f.path()}, {tool, "--help"}, {tool, "--version"}}) {
    SCOPED_TRACE(argv.back());
    outcome r = run(argv, stream::file, stream::full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "balances: cannot write the output\n");
  }
}

} // namespace
