// The balances tool as a process: its output bytes, usage and exit status.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <direct.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <egyenlegek.h>
#include <payfile/decode.h>

#include "run.h"
#include "tempfile.h"

using namespace std::string_literals;

namespace {

const std::string tool = PROGRAM_BALANCES;

struct file_case {
  const char *name;
  std::string file;
  std::string out;
  // The summary on standard error after "balances: FILE: ", none when empty.
  std::string summary = {};
};

const std::string listed = "; balances --check lists them\n";

const file_case files[] = {
    {"runs in file order", "1 1 100\n1 2 50\n2 1 30\n1 3 5\n", "1 150\n2 30\n1 5\n"},
    {"one run without amounts", "0 0\n", "0 0\n"},
    {"one run of Asz 0 summing to 0", "0 1 5 -5\n0 2\n", "0 0\n"},
    {"a line of white space is a record", "  \n", "0 0\n",
     "1 line has findings, the first on line 1" + listed},
    {"an empty file", "", ""},
    // Data that ends early is told first, with what was not read.
    {"an empty first line", "\n1 1 10\n", "",
     "line 1: an empty line ends the data: 1 more line is not read; "
     "1 line has findings, the first on line 1" +
         listed},
    {"an empty line ends the balances", "1 1 10\n\n2 1 20\n", "1 10\n",
     "line 2: an empty line ends the data: 1 more line is not read; "
     "1 line has findings, the first on line 2" +
         listed},
    {"an empty line before two more", "1 1 1\n\n2 2 2\n3 3 3\n", "1 1\n",
     "line 2: an empty line ends the data: 2 more lines are not read; "
     "1 line has findings, the first on line 2" +
         listed},
    {"byte 26 ends the data", "1 1 10\r\n2 1 20\x1a\r\n3 1 1\r\n", "1 10\n2 20\n",
     "line 2: byte 26 ends the data: 9 more bytes are not read; "
     "1 line has findings, the first on line 2" +
         listed},
    {"findings before the data ends", "1 x\n2 2\n\n3 3\n", "1 0\n2 0\n",
     "line 3: an empty line ends the data: 1 more line is not read; "
     "2 lines have findings, the first on line 1" +
         listed},
    {"bounds and wraparound", "-2147483648 0 -1\n2147483647 0 2147483647 1\n",
     "-2147483648 -1\n2147483647 -2147483648\n",
     "1 line has findings, the first on line 2" + listed},
    // What the file's start tells of it comes first of all.
    {"a UTF-8 byte order mark",
     "\xEF\xBB\xBF"
     "1 1 10\n2 1 20\n",
     "0 0\n2 20\n",
     "a UTF-8 byte order mark: the first line's numbers are not taken; save the file without "
     "it; 1 line has findings, the first on line 1" +
         listed},
    // What PowerShell 5.1's > and Notepad's "Unicode" write.
    {"UTF-16 text",
     "\xFF\xFE"
     "1\0 \0"
     "1\0 \0"
     "5\0\r\0\n\0"
     "2\0 \0"
     "1\0\r\0\n\0"s,
     "0 0\n",
     "UTF-16 text (as PowerShell's > and Notepad's Unicode write it): no number in it is read; "
     "save it as UTF-8 or ANSI; 1 line has findings, the first on line 1" +
         listed},
    {"UTF-16 text whose data ends",
     "\xFF\xFE"
     "1\0\n\x1a\0"
     "2\0\n\0"s,
     "0 0\n",
     "UTF-16 text (as PowerShell's > and Notepad's Unicode write it): no number in it is read; "
     "save it as UTF-8 or ANSI; line 2: byte 26 ends the data: 5 more bytes are not read; "
     "2 lines have findings, the first on line 1" +
         listed},
};

TEST(Balances, PrintsOneLineABalance) {
  for (const file_case &c : files) {
    SCOPED_TRACE(c.name);
    tempfile f(c.file);
    for (const char *jobs : {"-j1", "-j3"}) {
      outcome r = run({tool, jobs, f.path()});
      EXPECT_EQ(r.out, lines(c.out));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, c.summary.empty() ? "" : lines("balances: " + f.path() + ": " + c.summary));
      // --check lists them and says so in its status; -q keeps the summary back.
      outcome checked = run({tool, "--check", jobs, f.path()});
      EXPECT_EQ(checked.out, r.out);
      EXPECT_EQ(checked.status, c.summary.empty() ? 0 : 3);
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

// A usage error is one line and a pointer to the help, on standard error.
std::string usage_error(const std::string &why) {
  return lines("balances: " + why + "\nTry 'balances --help' for more information.\n");
}

// The usage error of a -j value that is not a number of jobs, as shown.
std::string bad_jobs(const std::string &shown) {
  return usage_error("bad number of jobs '" + shown + "': 0 (as many as pay off) to 1024");
}

TEST(Balances, UsageAndErrors) {
  tempfile f("1 1 1\n");
  const std::string kinds =
      "text-left, out-of-range, few-numbers, data-ends, byte-order-mark, utf-16, cr-line-end, "
      "sum-wraps";
  const std::string missing = temp_path();
  struct call {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const call calls[] = {
      {{"--frobnicate", f.path()}, 2, usage_error("unrecognized option '--frobnicate'")},
      {{"-x", f.path()}, 2, usage_error("invalid option -- 'x'")},
      {{"--no", f.path()},
       2,
       usage_error("option '--no' is ambiguous; possibilities: '--no-filename' '--no-header' "
                   "'--no-progress'")},
      {{"--check=yes", f.path()}, 2, usage_error("no finding kind 'yes': the kinds are " + kinds)},
      {{"--check=data-ends,", f.path()},
       2,
       usage_error("no finding kind '': the kinds are " + kinds)},
      {{"--check=", f.path()}, 2, usage_error("option '--check=' needs a value after '='")},
      {{"--quiet=yes", f.path()}, 2, usage_error("option '--quiet' doesn't allow an argument")},
      {{"-j", "-1", f.path()}, 2, bad_jobs("-1")},
      {{"-j1025", f.path()}, 2, bad_jobs("1025")},
      {{"--jobs=x", f.path()}, 2, bad_jobs("x")},
      // Digits only: no blank, tab, sign or line end around them.
      {{"-j", "\t4", f.path()}, 2, bad_jobs("\\x094")},
      {{"-j", " 4", f.path()}, 2, bad_jobs(" 4")},
      {{"--jobs=4\n", f.path()}, 2, bad_jobs("4\\x0A")},
      {{"-j+4", f.path()}, 2, bad_jobs("+4")},
      {{"-j", "", f.path()}, 2, bad_jobs("")},
      {{"-j"}, 2, usage_error("option requires an argument -- 'j'")},
      {{"-qj"}, 2, usage_error("option requires an argument -- 'j'")},
      {{"--jobs"}, 2, usage_error("option '--jobs' requires an argument")},
      {{missing}, 1, "balances: " + missing + ": No such file or directory" + eol},
      {{"--csv-sep=x", f.path()}, 2, usage_error("bad CSV separator 'x': ',', ';', '|' or tab")},
      {{"--csv-sep=,,", f.path()}, 2, usage_error("bad CSV separator ',,': ',', ';', '|' or tab")},
      {{"--csv-sep"}, 2, usage_error("option '--csv-sep' requires an argument")},
      // --check's value after a blank is a file: one named like kinds that is
      // not there is told how --check takes them.
      {{"--check", "data-ends"},
       1,
       "balances: data-ends: No such file or directory (did you mean --check=data-ends?)" + eol},
      {{"--check", "text-left,cr-line-end"},
       1,
       "balances: text-left,cr-line-end: No such file or directory "
       "(did you mean --check=text-left,cr-line-end?)" +
           eol},
      {{"--check", "data-ends,nothing"},
       1,
       "balances: data-ends,nothing: No such file or directory" + eol},
  };
  for (const call &c : calls) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(c.args));
    outcome r = run(argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Short options bundle, long ones take a unique prefix and '=', -j 0 is every
// processor: all give the balances of the plain run.
TEST(Balances, OptionsAsGnuToolsTakeThem) {
  tempfile f("1 1 100\n1 2 x\n2 1 5\n");
  const outcome plain = run({tool, "-q", f.path()});
  ASSERT_EQ(plain.out, lines("1 100\n2 5\n"));
  const std::vector<std::vector<std::string>> calls = {
      {"-qj2", f.path()},
      {"-qj", "2", f.path()},
      {"-j0", "-q", f.path()},
      {"--jobs=0", "--qu", f.path()},
      {"--jo", "3", "--quiet", f.path()},
      {f.path(), "-q"},
      {"-q", "--", f.path()},
  };
  for (const std::vector<std::string> &args : calls) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    const outcome r = run(argv);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// --check=KINDS lists every finding all the same, and gives status 3 only
// when one is of those kinds.
TEST(Balances, CheckFailsOnlyForTheKindsNamed) {
  tempfile f("\xef\xbb\xbf"
             "1 1 5\n2 1 2147483648\n\n3 1 1\n");
  const std::string &n = f.path();
  const std::string every =
      n +
      ":1:1: warning: a UTF-8 byte order mark: the first line's numbers are not taken; save "
      "the file without it [byte-order-mark]\n" +
      n +
      ":1:1: warning: text that is not a number: \"\\xEF\\xBB\\xBF1 1 5\" is not taken: Asz "
      "and ho are 0 [text-left]\n" +
      n + ":1:1: warning: no number on the line: Asz and ho are 0 [few-numbers]\n" + n +
      ":2:5: warning: amount 2147483648 is out of range: it and the rest of the line are not "
      "taken [out-of-range]\n" +
      n + ":3:1: warning: an empty line ends the data: 1 more line is not read [data-ends]\n";
  struct call {
    std::vector<std::string> args;
    int status;
  };
  const call calls[] = {
      {{"--check"}, 3},
      {{"--check=data-ends"}, 3},
      {{"--check=utf-16,cr-line-end"}, 0},
      {{"--check=cr-line-end,out-of-range"}, 3},
      {{"--ch=utf-16"}, 0},
      {{"--check=utf-16", "--check=text-left"}, 3},
      {{"--check=utf-16", "--check"}, 3},
  };
  for (const call &c : calls) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    for (const char *jobs : {"-j1", "-j3"}) {
      std::vector<std::string> argv{tool, jobs};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.push_back(n);
      const outcome r = run(argv);
      EXPECT_EQ(r.out, lines("0 0\n2 0\n"));
      EXPECT_EQ(r.err, lines(every));
      EXPECT_EQ(r.status, c.status);
      argv.insert(argv.begin() + 1, "--json");
      EXPECT_EQ(run(argv).status, c.status) << "--json";
    }
  }
}

// Under --check a UTF-16 file has the one finding of its encoding, not those
// its bytes give every line (a CR that a NUL follows, text that is no number).
TEST(Balances, CheckTellsUtf16Once) {
  std::string text = "\xFF\xFE";
  for (int i = 0; i < 50; ++i)
    text += "1\0 \0"
            "2\0 \0"
            "3\0\r\0\n\0"s;
  tempfile f(text);
  for (const char *jobs : {"-j1", "-j4"}) {
    SCOPED_TRACE(jobs);
    const outcome r = run({tool, jobs, "--check", f.path()});
    EXPECT_EQ(r.out, lines("0 0\n"));
    EXPECT_EQ(r.err, lines(f.path() +
                           ":1:1: warning: UTF-16 text (as PowerShell's > and Notepad's Unicode "
                           "write it): no number in it is read; save it as UTF-8 or ANSI "
                           "[utf-16]\n"));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(run({tool, jobs, "--check=cr-line-end,text-left", f.path()}).status, 0);
    const outcome json = run({tool, jobs, "--json", f.path()});
    EXPECT_NE(json.out.find("\"findings\":1,\"lines_with_findings\":1,"), std::string::npos)
        << json.out;
  }
}

// A balance whose exact sum leaves the int range: shown wrapped and told as a
// sum-wraps finding, or shown exact with --wide, in every format.
TEST(Balances, AWrappedBalanceIsToldAndWideShowsTheExactSum) {
  tempfile f("1 1 2147483647 1\n2 1 -2147483648 -1\n");
  const std::string &n = f.path();
  const std::string told =
      n +
      ":1:1: warning: the balance of Asz 1 (1 record from this line) is 2147483648, outside the "
      "int range: it is shown wrapped, as -2147483648 [sum-wraps]\n" +
      n +
      ":2:1: warning: the balance of Asz 2 (1 record from this line) is -2147483649, outside the "
      "int range: it is shown wrapped, as 2147483647 [sum-wraps]\n";
  const std::string summary =
      "balances: " + n + ": 2 lines have findings, the first on line 1" + listed;
  const std::string wrapped = "1 -2147483648\n2 2147483647\n";
  const std::string exact = "1 2147483648\n2 -2147483649\n";
  struct call {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  const call calls[] = {
      {{"--check"}, wrapped, told, 3},
      {{}, wrapped, summary, 0},
      {{"-q"}, wrapped, "", 0},
      {{"--check=sum-wraps"}, wrapped, told, 3},
      {{"--check=text-left"}, wrapped, told, 0},
      {{"--wide", "-q"}, exact, "", 0},
      {{"--wide", "--check=sum-wraps", "--csv"},
       "asz,egynl\n1,2147483648\n2,-2147483649\n",
       n +
           ":1:1: warning: the balance of Asz 1 (1 record from this line) is 2147483648, outside "
           "the int range: as an int it wraps to -2147483648 [sum-wraps]\n" +
           n +
           ":2:1: warning: the balance of Asz 2 (1 record from this line) is -2147483649, outside "
           "the int range: as an int it wraps to 2147483647 [sum-wraps]\n",
       3},
  };
  for (const call &c : calls)
    for (const char *jobs : {"-j1", "-j3"}) {
      SCOPED_TRACE(testing::PrintToString(c.args) + " " + jobs);
      std::vector<std::string> argv{tool, jobs};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.push_back(n);
      const outcome r = run(argv);
      EXPECT_EQ(r.out, lines(c.out));
      EXPECT_EQ(r.err, lines(c.err));
      EXPECT_EQ(r.status, c.status);
    }
  const outcome j = run({tool, "--json", "--wide", n});
  EXPECT_NE(j.out.find("\"asz\":1,\"egynl\":2147483648}"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"asz\":2,\"egynl\":-2147483649}"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"kind\":\"sum-wraps\""), std::string::npos) << j.out;
}

// With POSIXLY_CORRECT set the options end at the first FILE, as getopt has it
// there: what follows, "--" and "-q" too, names files.
TEST(Balances, PosixlyCorrectEndsTheOptionsAtTheFirstFile) {
  tempfile f("1 1 100\n1 2 x\n");
  struct call {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string err;
  };
  const call calls[] = {
      {{f.path(), "-q"},
       f.path() + ":1 100\n",
       1,
       "balances: " + f.path() +
           ": 1 line has findings, the first on line 2; balances --check lists them\n"
           "balances: -q: No such file or directory\n"},
      {{"-q", f.path(), "--", "-H"},
       f.path() + ":1 100\n",
       1,
       "balances: --: No such file or directory\nbalances: -H: No such file or directory\n"},
      {{"-qj2", "--no-filename", f.path()}, "1 100\n", 0, ""},
  };
#ifdef _WIN32
  ASSERT_EQ(_putenv_s("POSIXLY_CORRECT", "1"), 0);
#else
  ASSERT_EQ(setenv("POSIXLY_CORRECT", "", 1), 0); // set is enough, as for getopt
#endif
  for (const call &c : calls) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> argv{tool, "-j1"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const outcome r = run(argv);
    EXPECT_EQ(r.out, lines(c.out));
    EXPECT_EQ(r.err, lines(c.err));
    EXPECT_EQ(r.status, c.status);
  }
#ifdef _WIN32
  _putenv_s("POSIXLY_CORRECT", "");
#else
  unsetenv("POSIXLY_CORRECT");
#endif
}

// Every line kernel level of the library's table, and whether this build and
// processor have it.
std::vector<std::pair<std::string, bool>> kernel_levels() {
  std::vector<std::pair<std::string, bool>> v;
  bool here = false;
  for (std::size_t i = 0; const char *name = payfile::kernel_level_at(i, &here); ++i)
    v.emplace_back(name, here);
  return v;
}

// Whether `text` holds `word` with no letter or digit right before or after it.
bool holds_word(const std::string &text, const std::string &word) {
  const auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    if ((at == 0 || !part(text[at - 1])) &&
        (at + word.size() == text.size() || !part(text[at + word.size()])))
      return true;
  return false;
}

// The help as one line: its line ends blanks.
std::string flat_help(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

TEST(Balances, HelpListsEveryOptionAndStatus) {
#ifdef _WIN32
  const std::vector<const char *> helps = {"--help", "-h", "--he", "-?", "/?"};
#else
  const std::vector<const char *> helps = {"--help", "-h", "--he", "-?"};
#endif
  for (const char *help : helps) {
    SCOPED_TRACE(help);
    outcome r = run({tool, help});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(lines("usage: balances [OPTION]... [FILE]...\n")), 0u);
    for (const char *s : {"--jobs",
                          "--check",
                          "--quiet",
                          "--wide",
                          "--json",
                          "--csv",
                          "--csv-sep",
                          "--csv-excel",
                          "--no-header",
                          "--with-filename",
                          "--no-filename",
                          "--progress",
                          "--no-progress",
                          "--version",
                          "-V",
                          "-?",
                          "0 success",
                          "1 an input",
                          "2 a usage error",
                          "3 findings"})
      EXPECT_NE(r.out.find(s), std::string::npos) << s;
#ifdef _WIN32
    EXPECT_NE(r.out.find("/?"), std::string::npos);
#endif
    for (const auto &level : kernel_levels())
      EXPECT_TRUE(holds_word(r.out, level.first)) << level.first;
    // The levels lacked, as --version shows them.
    EXPECT_NE(flat_help(r.out).find("lacks in parentheses"), std::string::npos);
    // What this build reads, from the table of codecs: each format read is
    // named before "is decompressed", each it lacks the library of between
    // "refuses" and "by name"; no line is wider than 80 columns.
    const std::string flat = flat_help(r.out);
    const std::size_t read_at = flat.find("is decompressed as it is read");
    const std::size_t lacks_at = flat.find("This build refuses");
    const std::size_t by_name = flat.find("files by name.");
    const std::size_t first_blank = flat.find("  ");
    for (const payfile::codec_info &c : payfile::codecs()) {
      SCOPED_TRACE(c.name);
      const std::size_t at = flat.find(std::string(" ") + c.name + " ");
      const std::size_t or_at = flat.find(std::string(" ") + c.name + ",");
      const std::size_t named = std::min(at, or_at);
      if (c.archive) {
        EXPECT_GT(named, by_name == std::string::npos ? read_at : by_name);
        EXPECT_LT(named, first_blank);
      } else if (c.read) {
        EXPECT_LT(named, read_at);
      } else if (c.library != nullptr) {
        EXPECT_NE(lacks_at, std::string::npos);
        EXPECT_GT(named, lacks_at);
        EXPECT_LT(named, by_name);
        EXPECT_LT(by_name, first_blank);
      } else {
        EXPECT_GT(named, first_blank); // never read: not in the paragraph at all
      }
    }
    std::size_t from = 0;
    for (std::size_t end = r.out.find(eol); end != std::string::npos;
         from = end + eol.size(), end = r.out.find(eol, from))
      EXPECT_LE(end - from, 80u) << r.out.substr(from, end - from);
  }
  for (const char *version : {"--version", "-V"}) {
    outcome v = run({tool, version});
    const std::string head =
        lines(std::string("balances " PAYFILE_VERSION "\nline kernel level: ") +
              payfile::kernel_level() + "\nline kernel levels: ");
    ASSERT_EQ(v.out.substr(0, head.size()), head);
    // Those this build and processor have, then in parentheses those it
    // lacks, as --help says.
    const std::string shown = v.out.substr(head.size());
    const std::size_t paren = shown.find('(');
    const std::string have = shown.substr(0, paren);
    const std::string lack = paren == std::string::npos ? std::string() : shown.substr(paren);
    for (const auto &[name, here] : kernel_levels()) {
      SCOPED_TRACE(name);
      EXPECT_EQ(holds_word(have, name), here);
      EXPECT_EQ(holds_word(lack, name), !here);
    }
    EXPECT_EQ(v.status, 0);
  }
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
    EXPECT_EQ(r.err, "balances: cannot write the output: No space left on device\n");
  }
}

// Standard error that cannot be written (a pipe nobody reads, SIGPIPE ignored)
// ends the run at its first failed write with status 1: no more of the files is
// read for messages that nobody gets.
TEST(Balances, AFailedMessageWriteEndsTheRun) {
  // Every line a balance of its own and a finding: far more findings than one
  // write takes.
  constexpr size_t n = 400000;
  std::string file;
  for (size_t i = 0; i < n; ++i)
    file += std::to_string(i) + " x\n";
  tempfile f(file);
  const std::vector<std::vector<std::string>> calls = {
      {tool, "--check", "-j1", f.path()},
      {tool, "--check", "-j4", f.path()},
      {tool, "--check", f.path(), f.path(), f.path()},
  };
  for (const std::vector<std::string> &argv : calls) {
    SCOPED_TRACE(testing::PrintToString(argv));
    const outcome r = run(argv, stream::file, stream::file, stream::broken);
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), n / 2)
        << "the balances went on after the first failed write";
  }
}

// --- several files ---------------------------------------------------------------

TEST(Balances, SeveralFilesEachOnItsOwnInOrder) {
  // The run of Asz 1 at the end of a and the start of b stays two balances.
  tempfile a("1 1 10\n1 2 5\n"), b("1 1 7\n2 1 1\n"), bad("x\n");
  const std::string missing = temp_path();
  struct call {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string err;
  };
  const call calls[] = {
      {{a.path(), b.path()},
       a.path() + ":1 15\n" + b.path() + ":1 7\n" + b.path() + ":2 1\n",
       0,
       ""},
      {{"--no-filename", a.path(), b.path()}, "1 15\n1 7\n2 1\n", 0, ""},
      {{"-H", a.path()}, a.path() + ":1 15\n", 0, ""},
      {{"-Hj1", b.path(), a.path()},
       b.path() + ":1 7\n" + b.path() + ":2 1\n" + a.path() + ":1 15\n",
       0,
       ""},
      // A file that cannot be opened: its message, the others done, the worst status.
      {{a.path(), missing, b.path()},
       a.path() + ":1 15\n" + b.path() + ":1 7\n" + b.path() + ":2 1\n",
       1,
       "balances: " + missing + ": No such file or directory\n"},
      {{"--check", bad.path(), missing, a.path()},
       bad.path() + ":0 0\n" + a.path() + ":1 15\n",
       1,
       bad.path() +
           ":1:1: warning: text that is not a number: \"x\" is not taken: Asz and ho "
           "are 0 [text-left]\n" +
           bad.path() + ":1:1: warning: no number on the line: Asz and ho are 0 [few-numbers]\n" +
           "balances: " + missing + ": No such file or directory\n"},
      {{"--check", "--no-filename", a.path(), bad.path()}, "1 15\n0 0\n", 3, ""},
  };
  for (const call &c : calls) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    for (const char *jobs : {"-j1", "-j3"}) {
      std::vector<std::string> argv{tool, jobs};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const outcome r = run(argv);
      EXPECT_EQ(r.out, lines(c.out));
      EXPECT_EQ(r.status, c.status);
      if (c.status != 3) {
        EXPECT_EQ(r.err, lines(c.err));
      }
    }
  }
}

// Many small files taken at once: their text comes out in the order given, a
// file's findings with it, also where one file's text is more than is held back.
TEST(Balances, ManyFilesAtOnceKeepTheirOrder) {
  std::vector<std::unique_ptr<tempfile>> made;
  std::vector<std::string> argv{tool, "-j4", "--check"};
  std::string want_out, want_err;
  for (int i = 0; i < 24; ++i) {
    std::string bytes;
    const int n = i == 5 ? 90000 : 1 + i % 3; // the sixth has 5 MB of findings
    for (int k = 0; k < n; ++k)
      bytes += std::to_string(i) + " 1 " + std::to_string(k) + " x\n";
    made.push_back(std::make_unique<tempfile>(bytes));
    const std::string &name = made.back()->path();
    argv.push_back(name);
    const auto sum = static_cast<uint32_t>(uint64_t(n) * uint64_t(n - 1) / 2); // wraps as egynl
    want_out +=
        name + ":" + std::to_string(i) + " " + std::to_string(static_cast<int32_t>(sum)) + "\n";
    for (int k = 0; k < n; ++k)
      want_err += name + ":" + std::to_string(k + 1) + ":" +
                  std::to_string(std::to_string(i).size() + 5 + std::to_string(k).size()) +
                  ": warning: text that is not a number: \"x\" is not taken [text-left]\n";
    // The sixth's balance goes past the int range, told once the run has ended.
    if (const int64_t exact = int64_t(n) * (n - 1) / 2; exact > INT32_MAX)
      want_err += name + ":1:1: warning: the balance of Asz " + std::to_string(i) + " (" +
                  std::to_string(n) + " records from this line) is " + std::to_string(exact) +
                  ", outside the int range: it is shown wrapped, as " +
                  std::to_string(static_cast<int32_t>(sum)) + " [sum-wraps]\n";
  }
  const outcome r = run(argv);
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.out == lines(want_out)) << r.out.substr(0, 400);
  EXPECT_TRUE(r.err == lines(want_err)) << r.err.substr(0, 400);
}

#ifdef _WIN32
// cmd.exe hands a wildcard on as typed: the program expands it to the files it
// matches, in the order dir lists them (case-insensitive, by upper case: "_"
// after the letters), folders left out; a folder named as it is still fails.
TEST(Balances, WildcardsAreExpandedOnWindows) {
  const std::string dir = temp_path();
  ASSERT_EQ(_mkdir(dir.c_str()), 0);
  const char *const made[] = {"b.txt", "_e.txt", "C.txt", "a.txt", "c.dat"};
  for (const char *n : made) {
    std::FILE *f = std::fopen((dir + "\\" + n).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%d 1 1\n", n[0]);
    std::fclose(f);
  }
  ASSERT_EQ(_mkdir((dir + "\\sub.txt").c_str()), 0);
  struct row {
    const char *pattern;
    std::string out, err;
    int status;
  };
  const std::string d = dir + "\\";
  const row rows[] = {
      {"*.txt", d + "a.txt:97 1\n" + d + "b.txt:98 1\n" + d + "C.txt:67 1\n" + d + "_e.txt:95 1\n",
       "", 0},
      {"c*", d + "c.dat:99 1\n" + d + "C.txt:67 1\n", "", 0},
      {"*.none", "", "balances: " + d + "*.none: no file matches the pattern\n", 1},
      {"sub*", "", "balances: " + d + "sub*: no file matches the pattern\n", 1},
      {"sub.txt", "", "balances: " + d + "sub.txt: Is a directory\n", 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.pattern);
    const outcome o = run({tool, "-H", d + r.pattern});
    EXPECT_EQ(o.out, lines(r.out));
    EXPECT_EQ(o.err, lines(r.err));
    EXPECT_EQ(o.status, r.status);
  }
  for (const char *n : made)
    std::remove((d + n).c_str());
  _rmdir((d + "sub.txt").c_str());
  _rmdir(dir.c_str());
}

// A file that another program holds open and does not share is told so, not
// as a file that may not be read; the next file is read all the same.
TEST(Balances, AFileHeldOpenByAnotherProgramIsToldSo) {
  tempfile held("1 1 5\n"), free_file("2 1 7\n");
  const HANDLE h = CreateFileA(held.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  const outcome r = run({tool, "-j1", held.path(), free_file.path()});
  CloseHandle(h);
  EXPECT_EQ(r.err, lines("balances: " + held.path() + ": it is being used by another program\n"));
  EXPECT_EQ(r.out, lines(free_file.path() + ":2 7\n"));
  EXPECT_EQ(r.status, 1);
  // Let go of, it is read.
  const outcome after = run({tool, held.path()});
  EXPECT_EQ(after.out, lines("1 5\n"));
  EXPECT_EQ(after.status, 0);
}
#endif

// --- names and long texts ----------------------------------------------------------

#ifndef _WIN32
// A name's control bytes and bytes that are not UTF-8 are shown as \xNN
// everywhere: a name can neither forge a line nor drive the terminal.
TEST(Balances, NamesAreShownEscaped) {
  const std::string dir = temp_path();
  ASSERT_EQ(system(("mkdir '" + dir + "'").c_str()), 0);
  const std::string name = dir + "/a\x1b[31m\x07\nb\xff\xc3\xa9.txt";
  const std::string shown = dir + "/a\\x1B[31m\\x07\\x0Ab\\xFF\xc3\xa9.txt";
  {
    std::FILE *f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("1 1 x\n", f);
    std::fclose(f);
  }
  const outcome checked = run({tool, "-H", "--check", name});
  EXPECT_EQ(checked.out, shown + ":1 0\n");
  EXPECT_EQ(checked.err,
            shown + ":1:5: warning: text that is not a number: \"x\" is not taken [text-left]\n");
  const outcome summary = run({tool, name});
  EXPECT_EQ(summary.err,
            "balances: " + shown +
                ": 1 line has findings, the first on line 1; balances --check lists them\n");
  const outcome gone = run({tool, name + "\x1b"});
  EXPECT_EQ(gone.err, "balances: " + shown + "\\x1B: No such file or directory\n");
  std::remove(name.c_str());
  std::remove(dir.c_str());
}
#endif

#ifndef _WIN32
// Names that were once shown alike: the text of an escape and the byte it
// stands for, in messages; JSON holds a name that is UTF-8 as itself.
TEST(Balances, NamesThatLookEscapedAreShownApart) {
  if (system("python3 -c '' 2>/dev/null") != 0)
    GTEST_SKIP() << "no python3 here";
  const std::string dir = temp_path();
  ASSERT_EQ(system(("mkdir '" + dir + "'").c_str()), 0);
  const std::string names[] = {dir + "/n\\x0Al", dir + "/n\nl", dir + "/n\\xFFl", dir + "/n\xffl"};
  const std::string shown[] = {dir + "/n\\x5Cx0Al", dir + "/n\\x0Al", dir + "/n\\x5CxFFl",
                               dir + "/n\\xFFl"};
  // JSON has a name that is UTF-8 as itself, another as messages show it.
  const std::string in_json[] = {names[0], names[1], names[2], shown[3]};
  for (const std::string &n : names) {
    std::FILE *f = std::fopen(n.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("1 1 x\n", f);
    std::fclose(f);
  }
  std::vector<std::string> argv{tool, "--check", "-j1"};
  argv.insert(argv.end(), std::begin(names), std::end(names));
  std::string want_out, want_err;
  for (const std::string &n : shown) {
    want_out += n + ":1 0\n";
    want_err += n + ":1:5: warning: text that is not a number: \"x\" is not taken [text-left]\n";
  }
  const outcome r = run(argv);
  EXPECT_EQ(r.out, want_out);
  EXPECT_EQ(r.err, want_err);
  // Each begin's file, read by Python's JSON parser.
  tempfile script("import json, sys\n"
                  "for raw in sys.stdin.buffer:\n"
                  "    o = json.loads(raw.decode('utf-8', 'strict'))\n"
                  "    if o['type'] == 'begin':\n"
                  "        print(o['file'].encode('utf-8').hex())\n");
  const outcome json =
      run({"/bin/sh", "-c", "'" + tool + "' --json \"$@\" | python3 " + script.path(), "sh",
           names[0], names[1], names[2], names[3]});
  std::string want_json;
  for (const std::string &n : in_json) {
    for (const char c : n) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
      want_json += hex;
    }
    want_json += "\n";
  }
  EXPECT_EQ(json.out, want_json);
  for (const std::string &n : names)
    std::remove(n.c_str());
  std::remove(dir.c_str());
}
#endif

// An out-of-range number of megabytes is cut in its finding.
TEST(Balances, LongNumbersAreCutInFindings) {
  tempfile f("1 1 " + std::string(3 << 20, '7') + "\n");
  const outcome r = run({tool, "--check", f.path()});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, lines(f.path() + ":1:5: warning: amount 777777777777777777777777... (3145728 "
                                    "bytes) is out of range: it and the rest of the line are not "
                                    "taken [out-of-range]\n"));
}

#ifndef _WIN32
TEST(Balances, AnUnknownKernelLevelIsAnError) {
  tempfile f("1 1 1\n");
  const outcome r = run({"/bin/sh", "-c", "PAYFILE_KERNEL=avx9000 exec " + tool + " " + f.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  const std::string head = "balances: PAYFILE_KERNEL=avx9000 names no line kernel level (";
  ASSERT_EQ(r.err.substr(0, head.size()), head);
  for (const auto &level : kernel_levels())
    EXPECT_TRUE(holds_word(r.err.substr(head.size()), level.first)) << level.first;
}
#endif

// --- JSON --------------------------------------------------------------------------

#ifndef _WIN32
// A file of `bytes` named `name` in a new directory, `dir`, for names that
// tempfile does not make; empty when it cannot be made.
std::string file_in_new_dir(std::string &dir, const std::string &name, const char *bytes) {
  dir = temp_path();
  if (system(("mkdir '" + dir + "'").c_str()) != 0)
    return std::string();
  const std::string path = dir + "/" + name;
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return std::string();
  std::fputs(bytes, f);
  return std::fclose(f) == 0 ? path : std::string();
}
#endif

#ifndef _WIN32
// Every line a JSON object of the documented types and fields, read by Python's
// own parser from strict UTF-8, for names and texts of any bytes.
TEST(Balances, JsonLinesParseAndFollowTheSchema) {
  if (system("python3 -c '' 2>/dev/null") != 0)
    GTEST_SKIP() << "no python3 here";
  std::string dir;
  const std::string odd =
      file_in_new_dir(dir, "q\"\\\x1b\n\xff.txt", "1 1 5 \"\\\x01\xfe\n1 2 7\n\n9 9\n");
  ASSERT_FALSE(odd.empty());
  tempfile plain("4 1 -2\n");
  const std::string missing = dir + "/missing";
  tempfile script(R"(
import json, sys
types = {
    "begin": {"type": str, "file": str},
    "balance": {"type": str, "file": str, "asz": int, "egynl": int},
    "finding": {"type": str, "file": str, "line": int, "column": int, "kind": str, "message": str},
    "end": {"type": str, "file": str, "records": int, "balances": int, "findings": int,
            "lines_with_findings": int, "first_line_with_findings": int, "failure": (str, type(None))},
}
for raw in sys.stdin.buffer.read().split(b"\n")[:-1]:
    o = json.loads(raw.decode("utf-8", "strict"))
    want = types[o["type"]]
    assert set(o) == set(want), o
    for k, t in want.items():
        assert isinstance(o[k], t) and not isinstance(o[k], bool), (k, o)
    rest = [str(o[k]) for k in want if k not in ("type", "file")]
    print(o["type"], o["file"].replace(sys.argv[1], "DIR"), *rest, sep="|")
)");
  const outcome r =
      run({"/bin/sh", "-c",
           "'" + tool + "' --json \"$1\" \"$2\" \"$3\" | python3 " + script.path() + " \"$4\"",
           "sh", odd, missing, plain.path(), dir});
  const std::string &p = plain.path();
  EXPECT_EQ(r.out,
            "begin|DIR/q\"\\\\x1B\\x0A\\xFF.txt\n"
            "finding|DIR/q\"\\\\x1B\\x0A\\xFF.txt|1|7|text-left|text that is not a number: "
            "\"\\x22\\x5C\\x01\\xFE\" is not taken\n"
            "finding|DIR/q\"\\\\x1B\\x0A\\xFF.txt|3|1|data-ends|an empty line ends the data: 1 "
            "more line is not read\n"
            "balance|DIR/q\"\\\\x1B\\x0A\\xFF.txt|1|12\n"
            "end|DIR/q\"\\\\x1B\\x0A\\xFF.txt|2|1|2|2|1|None\n"
            "begin|DIR/missing\n"
            "end|DIR/missing|0|0|0|0|0|No such file or directory\n"
            "begin|" +
                p +
                "\n"
                "balance|" +
                p +
                "|4|-2\n"
                "end|" +
                p + "|1|1|0|0|0|None\n");
  std::remove(odd.c_str());
  std::remove(dir.c_str());
}
#endif

// --- line ends and names ----------------------------------------------------------

// Each format ends its lines as it says, byte for byte: text, JSON and CSV
// with the platform's line end (LF, on Windows CR LF), CSV for Excel with CR
// LF on every platform, never CR CR LF; JSON's findings, its begin and its
// end too.
TEST(Balances, EachFormatEndsItsLinesExactly) {
  tempfile f("1 1 100 250\n1 2 -50\n2 7\n");
  const struct {
    const char *format;
    std::string out;
  } cases[] = {
      {"--format=text", lines("1 300\n2 0\n")},
      {"--csv", lines("asz,egynl\n1,300\n2,0\n")},
      {"--csv-excel", "\xEF\xBB\xBF"
                      "asz,egynl\r\n1,300\r\n2,0\r\n"},
  };
  for (const auto &c : cases)
    for (const char *jobs : {"-j1", "-j2", "-j0", "-j64"}) {
      SCOPED_TRACE(std::string(c.format) + " " + jobs);
      const outcome r = run({tool, c.format, jobs, f.path()});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.out);
    }
  // begin, a balance, a finding, a balance, end: five objects, each a line.
  tempfile g("1 1 100 250\n2 7 x\n");
  for (const char *jobs : {"-j1", "-j2"}) {
    SCOPED_TRACE(jobs);
    const outcome json = run({tool, "--json", "--check", jobs, g.path()});
    EXPECT_EQ(json.status, 3);
    std::vector<std::string> objects;
    size_t from = 0;
    for (size_t at = json.out.find(eol); at != std::string::npos; at = json.out.find(eol, from)) {
      objects.push_back(json.out.substr(from, at - from));
      from = at + eol.size();
    }
    EXPECT_EQ(from, json.out.size()) << json.out;
    ASSERT_EQ(objects.size(), 5u) << json.out;
    for (const std::string &o : objects) {
      ASSERT_FALSE(o.empty()) << json.out;
      EXPECT_EQ(o.front(), '{') << o;
      EXPECT_EQ(o.back(), '}') << o;
      EXPECT_EQ(o.find_first_of("\r\n"), std::string::npos) << o;
    }
    EXPECT_NE(json.out.find("\"kind\":\"text-left\""), std::string::npos) << json.out;
  }
}

#ifndef _WIN32
// Standard input and a file named <stdin> in one run never share a shown
// name: the file is ./<stdin> in text, JSON, CSV and messages.
TEST(Balances, StandardInputAndAFileNamedLikeItAreShownApart) {
  std::string dir;
  const std::string named = file_in_new_dir(dir, "<stdin>", "5 1 7\n");
  ASSERT_FALSE(named.empty());
  const struct {
    const char *format;
    std::string out;
  } cases[] = {
      {"--format=text", "<stdin>:2 20\n./<stdin>:5 7\n"},
      {"--csv", "file,asz,egynl\n<stdin>,2,20\n./<stdin>,5,7\n"},
      {"--json",
       "{\"type\":\"begin\",\"file\":\"<stdin>\"}\n"
       "{\"type\":\"balance\",\"file\":\"<stdin>\",\"asz\":2,\"egynl\":20}\n"
       "{\"type\":\"end\",\"file\":\"<stdin>\",\"records\":1,\"balances\":1,\"findings\":0,"
       "\"lines_with_findings\":0,\"first_line_with_findings\":0,\"failure\":null}\n"
       "{\"type\":\"begin\",\"file\":\"./<stdin>\"}\n"
       "{\"type\":\"balance\",\"file\":\"./<stdin>\",\"asz\":5,\"egynl\":7}\n"
       "{\"type\":\"end\",\"file\":\"./<stdin>\",\"records\":1,\"balances\":1,\"findings\":0,"
       "\"lines_with_findings\":0,\"first_line_with_findings\":0,\"failure\":null}\n"},
  };
  for (const auto &c : cases)
    for (const char *jobs : {"-j1", "-j2", "-j0", "-j64"}) {
      SCOPED_TRACE(std::string(c.format) + " " + jobs);
      std::string shell = "cd '";
      shell.append(dir).append("' && printf '2 1 20\\n' | '").append(tool).append("' ");
      shell.append(c.format).append(" ").append(jobs).append(" - '<stdin>'");
      const outcome r = run({"/bin/sh", "-c", shell});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    }
  std::remove(named.c_str());
  std::remove(dir.c_str());
}

// A file whose size the system tells as 0 (procfs) or as a page (sysfs) while
// it holds a few bytes is read as cat reads it, at every thread count.
TEST(Balances, SystemFilesAreReadAsCatReadsThem) {
  bool any = false;
  for (const char *name : {"/proc/sys/kernel/pid_max", "/proc/sys/kernel/ostype",
                           "/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible"}) {
    if (access(name, R_OK) != 0)
      continue;
    any = true;
    const outcome piped =
        run({"/bin/sh", "-c", std::string("cat ") + name + " | '" + tool + "' -q"});
    ASSERT_EQ(piped.status, 0);
    ASSERT_FALSE(piped.out.empty());
    for (const char *jobs : {"-j1", "-j2", "-j0", "-j64"}) {
      SCOPED_TRACE(std::string(name) + " " + jobs);
      const outcome r = run({tool, "-q", jobs, name});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, piped.out);
      EXPECT_EQ(r.err, "");
    }
  }
  if (!any)
    GTEST_SKIP() << "no procfs or sysfs file here";
}

// Standard error a pipe whose reader has gone: with SIGPIPE at its default the
// tool is killed by it, as Unix tools are; with it ignored, status 1.
TEST(Balances, AClosedPipeOnStandardErrorIsSigpipeOrStatus1) {
  tempfile f("1 x\n2 y\n");
  const std::vector<std::string> args{"--check", f.path()};
  const std::vector<char *> argv = exec_argv(PROGRAM_BALANCES, args);
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE at its default");
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
      const int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, 1) < 0 || dup2(p[1], 2) < 0)
        _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(p[1]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    if (ignored) {
      ASSERT_TRUE(WIFEXITED(st));
      EXPECT_EQ(WEXITSTATUS(st), 1);
    } else {
      ASSERT_TRUE(WIFSIGNALED(st));
      EXPECT_EQ(WTERMSIG(st), SIGPIPE);
    }
  }
}
#endif

// --- CSV ---------------------------------------------------------------------------

#ifndef _WIN32
// Python's csv module reads the CSV of several files back to the values of the
// text output: the header row, a name with a comma and a quote, LF ends.
TEST(Balances, CsvReadsBackToTheTextOutput) {
  if (system("python3 -c '' 2>/dev/null") != 0)
    GTEST_SKIP() << "no python3 here";
  std::string dir;
  const std::string odd =
      file_in_new_dir(dir, "a, \"b\".txt", "1 1 5\n1 2 -7\n-2147483648 0 1\n3 x\n");
  ASSERT_FALSE(odd.empty());
  std::string many;
  for (int i = 0; i < 30000; ++i)
    many += std::to_string(i / 3) + " 1 " + std::to_string(i * 7919) + "\n";
  tempfile plain("4 1 -2\n"), big(many);
  // Each row as the text output's "FILE:asz egynl", every line ended by LF.
  tempfile script(R"(
import csv, io, sys
raw = sys.stdin.buffer.read()
assert raw.endswith(b"\n") and b"\r" not in raw, raw[-40:]
rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
head = sys.argv[1].split(",")
assert rows[0] == head, rows[0]
for r in rows[1:]:
    assert len(r) == len(head), r
    print(":".join(r[:-2]) + (":" if len(r) == 3 else "") + r[-2] + " " + r[-1])
)");
  struct call {
    std::vector<std::string> files;
    const char *head;
  };
  const call calls[] = {
      {{odd, plain.path(), big.path()}, "file,asz,egynl"},
      {{big.path()}, "asz,egynl"},
  };
  for (const call &c : calls)
    for (const char *jobs : {"-j1", "-j3"}) {
      SCOPED_TRACE(std::string(c.head) + " " + jobs);
      std::vector<std::string> text_argv{tool, jobs, "-q"};
      text_argv.insert(text_argv.end(), c.files.begin(), c.files.end());
      const outcome text = run(text_argv);
      std::string shell = "'" + tool + "' -q --csv " + jobs;
      std::vector<std::string> argv{"/bin/sh", "-c", "", "sh", c.head};
      for (size_t i = 0; i < c.files.size(); ++i) {
        shell += " \"$" + std::to_string(i + 2) + "\"";
        argv.push_back(c.files[i]);
      }
      argv[2] = shell + " | python3 " + script.path() + " \"$1\"";
      const outcome csv = run(argv);
      EXPECT_EQ(csv.err, "");
      EXPECT_GT(text.out.size(), 100000u);
      EXPECT_TRUE(csv.out == text.out) << csv.out.substr(0, 200) << "\n" << text.out.substr(0, 200);
    }
  std::remove(odd.c_str());
  std::remove(dir.c_str());
}

// A name in CSV is the name JSON gives: itself when it is valid UTF-8 (quoted
// as the RFC says where it holds a comma, quote, CR or LF), else its escaped
// form; Python's csv module reads each back.
TEST(Balances, CsvNamesAreJsonNames) {
  if (system("python3 -c '' 2>/dev/null") != 0)
    GTEST_SKIP() << "no python3 here";
  const char *const names[] = {"n\nl.txt",    "n\\x0Al.txt", "c\rr.txt", "caf\xC3\xA9, \"q\".txt",
                               "bad\xFF.txt", "esc\x1B.txt", "plain.txt"};
  std::string dir;
  std::vector<std::string> paths{file_in_new_dir(dir, names[0], "1 1 5\n")};
  for (size_t i = 1; i < sizeof names / sizeof *names; ++i) {
    paths.push_back(dir + "/" + names[i]);
    std::FILE *f = std::fopen(paths.back().c_str(), "wb");
    ASSERT_NE(f, nullptr) << names[i];
    std::fprintf(f, "%zu 1 5\n", i);
    ASSERT_EQ(std::fclose(f), 0);
  }
  ASSERT_FALSE(paths[0].empty());
  tempfile script(R"(
import csv, io, json, sys
raw = open(sys.argv[1], "rb").read()
rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
assert rows[0] == ["file", "asz", "egynl"], rows[0]
in_csv = [r[0] for r in rows[1:]]
in_json = [o["file"] for o in map(json.loads, open(sys.argv[2], "rb").read().decode("utf-8").splitlines())
           if o["type"] == "balance"]
assert in_csv == in_json, (in_csv, in_json)
for name in ["n\nl.txt", "c\rr.txt", "caf\u00e9, \"q\".txt", "esc\x1b.txt", "bad\\xFF.txt",
             "n\\x0Al.txt"]:
    assert sum(f.endswith("/" + name) for f in in_csv) == 1, (name, in_csv)
)");
  tempfile csv_out, json_out;
  std::string shell = "'" + tool + "' -q --csv \"$@\" > '" + csv_out.path() + "' && '" + tool +
                      "' -q --json \"$@\" > '" + json_out.path() + "' && python3 '" +
                      script.path() + "' '" + csv_out.path() + "' '" + json_out.path() + "'";
  std::vector<std::string> argv{"/bin/sh", "-c", shell, "sh"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  const outcome r = run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const std::string &f : paths)
    std::remove(f.c_str());
  std::remove(dir.c_str());
}
#endif

// CSV's fields part at the separator asked for, a name that holds it quoted;
// Excel's CSV starts with a UTF-8 byte order mark and ends its rows with CR LF
// on every platform; --no-header leaves out the header row and the mark, so
// that runs appended to one file give one table.
TEST(Balances, CsvSeparatorsExcelAndNoHeader) {
  // In the working directory, so that they are shown as given; named apart
  // from those of the same test run beside it at another kernel level.
  const std::string stem = std::filesystem::path(temp_path()).filename().string();
  const std::string semi = stem + ";semicolon.txt", comma = stem + ",comma.txt";
  // @S and @C in the rows stand for the two names.
  const auto named = [&](std::string t) {
    for (std::size_t at = t.find('@'); at != std::string::npos; at = t.find('@', at)) {
      const std::string &n = t[at + 1] == 'S' ? semi : comma;
      t.replace(at, 2, n);
      at += n.size();
    }
    return t;
  };
  for (const auto &[name, bytes] : {std::pair{semi, "1 1 5\n"}, std::pair{comma, "2 1 7\n"}}) {
    std::FILE *f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fputs(bytes, f);
    ASSERT_EQ(std::fclose(f), 0);
  }
  const std::string bom = "\xEF\xBB\xBF";
  const std::string tabbed = lines("file\tasz\tegynl\n@S\t1\t5\n@C\t2\t7\n");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> files;
    std::string out;
  } rows[] = {
      // plain CSV: the platform's line ends
      {{"--csv"}, {semi, comma}, lines("file,asz,egynl\n@S,1,5\n\"@C\",2,7\n")},
      {{"--csv", "--no-header"}, {semi, comma}, lines("@S,1,5\n\"@C\",2,7\n")},
      {{"--csv"}, {comma}, lines("asz,egynl\n2,7\n")},
      {{"--csv", "-H"}, {comma}, lines("file,asz,egynl\n\"@C\",2,7\n")},
      // a separator of its own, which implies --csv
      {{"--csv-sep=;"}, {semi, comma}, lines("file;asz;egynl\n\"@S\";1;5\n@C;2;7\n")},
      {{"--csv-sep", ";"}, {semi}, lines("asz;egynl\n1;5\n")},
      {{"--csv-sep=tab"}, {semi, comma}, tabbed},
      {{"--csv-sep=\t"}, {semi, comma}, tabbed},
      {{"--csv-sep=|", "--no-header"}, {semi, comma}, lines("@S|1|5\n@C|2|7\n")},
      // Excel's: the mark and CR LF, with either separator
      {{"--csv-excel"}, {semi, comma}, bom + "file,asz,egynl\r\n@S,1,5\r\n\"@C\",2,7\r\n"},
      {{"--csv-excel", "--csv-sep=;"},
       {semi, comma},
       bom + "file;asz;egynl\r\n\"@S\";1;5\r\n@C;2;7\r\n"},
      {{"--csv-sep=;", "--csv-excel", "--no-header"}, {semi, comma}, "\"@S\";1;5\r\n@C;2;7\r\n"},
      // a later format wins; text has no header to leave out
      {{"--csv-excel", "--format=text"}, {comma}, lines("2 7\n")},
      {{"--no-header"}, {semi, comma}, lines("@S:1 5\n@C:2 7\n")},
  };
  for (const auto &row : rows)
    for (const char *jobs : {"-j1", "-j2"}) {
      SCOPED_TRACE(testing::PrintToString(row.args) + " " + jobs);
      std::vector<std::string> argv{tool, jobs};
      argv.insert(argv.end(), row.args.begin(), row.args.end());
      argv.insert(argv.end(), row.files.begin(), row.files.end());
      const outcome r = run(argv);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, named(row.out));
      EXPECT_EQ(r.err, "");
    }
  std::remove(semi.c_str());
  std::remove(comma.c_str());
}

// --- compressed input ------------------------------------------------------------

// gzip and zstd of "1 1 5\n1 2 x\n2 1 7\n".
const std::string gzipped = "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\x33\x54\x30\x54\x30\xE5\x32"
                            "\x54\x30\x52\xA8\xE0\x32\x02\xB2\xCD\xB9\x00\xB0\xE0\xC9\xA3\x12\x00"
                            "\x00\x00"s;
const std::string gzipped_too = "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\x33\x56\x30\x54\x30\xE4"
                                "\x02\x00\x2C\xCC\xBF\xA4\x06\x00\x00\x00"s; // "3 1 1\n"
const std::string zstded = "\x28\xB5\x2F\xFD\x04\x58\x91\x00\x00\x31\x20\x31\x20\x35\x0A\x31\x20"
                           "\x32\x20\x78\x0A\x32\x20\x31\x20\x37\x0A\xAA\x8A\xF8\xFA"s;

TEST(Balances, CompressedFilesAreDecompressed) {
  const std::string finding =
      ":2:5: warning: text that is not a number: \"x\" is not taken [text-left]\n";
  struct row {
    const char *name;
    std::string bytes;
    bool readable;
    std::string out;
    int status;
    std::string err; // after the file's name
  };
  const row rows[] = {
      {"gzip", gzipped, true, "1 5\n2 7\n", 3, finding},
      {"two gzip members", gzipped + gzipped_too, true, "1 5\n2 7\n3 1\n", 3, finding},
      {"gzip cut short", gzipped.substr(0, 20), true, "1 5\n", 1,
       ": the gzip data ends early: the file is cut short\n"},
      {"gzip corrupt", gzipped.substr(0, 10) + std::string(26, '\xff'), true, "", 1,
       ": the gzip data is corrupt (invalid deflate data)\n"},
#ifdef TOOL_READS_ZSTD
      {"zstd", zstded, true, "1 5\n2 7\n", 3, finding},
      {"zstd cut short", zstded.substr(0, 20), true, "1 5\n", 1,
       ": the zstd data ends early: the file is cut short\n"},
#else
      {"zstd", zstded, false, "", 1,
       ": a zstd file, which this build of balances cannot read (built without libzstd); "
       "decompress it first\n"},
#endif
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.name);
    tempfile f(c.bytes);
    const outcome r = run({tool, "--check", f.path()});
    EXPECT_EQ(r.out, lines(c.out));
    EXPECT_EQ(r.status, c.status);
    if (c.status == 1)
      EXPECT_EQ(r.err, lines("balances: " + f.path() + c.err));
    else
      EXPECT_EQ(r.err, lines(f.path() + c.err));
  }
}

#ifndef _WIN32
TEST(Balances, CompressedStandardInputIsDecompressed) {
  tempfile f(gzipped);
  const outcome r = run({"/bin/sh", "-c", "exec " + tool + " --check <" + f.path()});
  EXPECT_EQ(r.out, "1 5\n2 7\n");
  EXPECT_EQ(r.err,
            "<stdin>:2:5: warning: text that is not a number: \"x\" is not taken [text-left]\n");
  EXPECT_EQ(r.status, 3);
  // The same name in the summary.
  const outcome summary = run({"/bin/sh", "-c", "exec " + tool + " <" + f.path()});
  EXPECT_EQ(
      summary.err,
      "balances: <stdin>: 1 line has findings, the first on line 2; balances --check lists them\n");
}
#endif

} // namespace
