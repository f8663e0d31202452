// The balances tool opens the file of the exact name on its command line: names
// of characters that an 8-bit code page folds together or lacks, beside the files
// they would be folded to. A name that is not there is a failed open (status 1,
// a message, no output), whatever the message says. PROGRAM_BALANCES comes from
// the build.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arguments.h"
#include "named_files.h"
#include "run.h"

namespace {

using namespace std::string_literals;

const std::string tool = PROGRAM_BALANCES;

struct named {
  const char *what;
  std::string name;
  std::string bytes;
  std::string out; // the tool's output, with \n for the platform's line end
};

const named files[] = {
    // letters and the letters a code page folds them to
    {"o", "o.txt", "1 1 10\n1 2 5\n", "1 15\n"},
    {"o with double acute (U+0151)", "\xC5\x91.txt", "2 1 20\n3 1 1\n", "2 20\n3 1\n"},
    {"u", "u.txt", "4 1 40\n", "4 40\n"},
    {"u with double acute (U+0171)", "\xC5\xB1.txt", "5 1 50\n", "5 50\n"},
    {"oo", "oo.txt", "6 1 60\n", "6 60\n"},
    {"od, a file", "od", "7 1 70\n", "7 70\n"},
    // characters outside every 8-bit code page
    {"a CJK ideograph (U+4E2D)", "\xE4\xB8\xAD.txt", "8 1 80\n", "8 80\n"},
    {"beyond the BMP (U+1F600)", "\xF0\x9F\x98\x80.txt", "9 1 90\n", "9 90\n"},
    {"a space among them", "\xC5\x91 \xE4\xB8\xAD.txt", "10 1 100\n", "10 100\n"},
};

class BalancesNames : public testing::Test {
protected:
  void SetUp() override {
    for (const named &f : files)
      d.file(f.name, f.bytes);
    for (const named &f : files)
      ASSERT_EQ(d.bytes(f.name), f.bytes) << f.what << ": the file system merges the names";
  }
  named_dir d;
};

TEST_F(BalancesNames, EveryNameOpensItsOwnFile) {
  for (const named &f : files) {
    SCOPED_TRACE(f.what);
    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{tool, d.path(f.name)}, {tool, "--", d.path(f.name)}}) {
      outcome r = run(argv);
      EXPECT_EQ(r.out, lines(f.out));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST_F(BalancesNames, ANameThatIsNotThereOpensNothing) {
  const named missing[] = {
      {"o with diaeresis (U+00F6), beside o", "\xC3\xB6.txt", "", ""},
      {"two o with double acute, beside oo", "\xC5\x91\xC5\x91.txt", "", ""},
      {"the CJK ideograph twice", "\xE4\xB8\xAD\xE4\xB8\xAD.txt", "", ""},
      {"the emoji after the one there (U+1F601)", "\xF0\x9F\x98\x81.txt", "", ""},
  };
  for (const named &m : missing) {
    SCOPED_TRACE(m.what);
    outcome r = run({tool, d.path(m.name)});
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(BalancesNames, ADirectoryIsNoFileThoughAFileIsFoldedToIt) {
  d.dir("\xC5\x91"
        "d"); // beside the file od
  outcome r = run({tool, d.path("\xC5\x91"
                                "d")});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// --- the arguments themselves --------------------------------------------------

// A name in every output: the text's marks and messages show it as the system
// does (POSIX with its controls and a "\\x" escaped, Windows as it is), JSON and
// CSV hold a valid UTF-8 name as itself by their own quoting.
TEST(NamesInOutputs, EachOutputShowsANameByItsRules) {
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  struct row {
    const char *what;
    std::vector<std::string> dirs; // made first, in the directory
    std::string name;              // its path in the directory
    std::string text;              // as messages and marks show it
    std::string json;              // the JSON string's text between its quotes
    std::string csv;               // the CSV field
  };
  std::vector<row> rows = {
      {"folders that start with x",
       {"xml", "xml" + sep + "x64"},
       "xml" + sep + "x64" + sep + "nincs.txt",
       "xml" + sep + "x64" + sep + "nincs.txt",
       "",
       ""},
      {"a letter past ASCII and a comma",
       {},
       "fizet\xC3\xA9s, 2.txt",
       "fizet\xC3\xA9s, 2.txt",
       "",
       "\"fizet\xC3\xA9s, 2.txt\""},
#ifndef _WIN32
      {"a backslash and x in a POSIX name",
       {},
       "a\\xml.txt",
       "a\\x5Cxml.txt",
       "a\\\\xml.txt",
       "a\\xml.txt"},
      {"a newline",
       {},
       "new\nline.txt",
       "new\\x0Aline.txt",
       "new\\u000Aline.txt",
       "\"new\nline.txt\""},
      {"bytes that are not UTF-8",
       {},
       "esc\x1B\xFF.txt",
       "esc\\x1B\\xFF.txt",
       "esc\\\\x1B\\\\xFF.txt",
       "esc\\x1B\\xFF.txt"},
#endif
  };
  named_dir d;
  // In JSON a backslash is doubled: the directory's own path, and a name
  // whose JSON text the row leaves to its text.
  const auto doubled = [](const std::string &t) {
    std::string j;
    for (const char c : t)
      j += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return j;
  };
  const std::string root = d.path("");
  for (row &r : rows) {
    SCOPED_TRACE(r.what);
    for (const std::string &dir : r.dirs)
      d.dir(dir);
    d.file(r.name, "1 1 x\n");
    const std::string path = d.path(r.name);
    const std::string shown = root + r.text;
    const std::string json = doubled(root) + (r.json.empty() ? doubled(r.text) : r.json);
    const std::string csv = r.csv.empty()     ? root + r.text
                            : r.csv[0] == '"' ? "\"" + root + r.csv.substr(1)
                                              : root + r.csv;
    const outcome text = run({tool, "-H", path});
    EXPECT_EQ(text.out, lines(shown + ":1 0\n"));
    EXPECT_EQ(text.err, lines("balances: " + shown +
                              ": 1 line has findings, the first on line 1; balances --check "
                              "lists them\n"));
    const outcome gone = run({tool, path + ".gone"});
    EXPECT_EQ(gone.err, lines("balances: " + shown + ".gone: No such file or directory\n"));
    const outcome as_json = run({tool, "--json", path});
    EXPECT_EQ(as_json.out.substr(0, as_json.out.find('\n') + 1),
              lines("{\"type\":\"begin\",\"file\":\"" + json + "\"}\n"));
    const outcome as_csv = run({tool, "--csv", "-H", path});
    EXPECT_EQ(as_csv.out, lines("file,asz,egynl\n" + csv + ",1,0\n"));
  }
}

#ifdef _WIN32

TEST(Arguments, Utf16BecomesUtf8AndAnUnpairedSurrogateANul) {
  struct conversion {
    const char *what;
    std::wstring w;
    std::string utf8;
  };
  const conversion cases[] = {
      {"empty", L"", ""},
      {"ASCII", L"o.txt", "o.txt"},
      {"two bytes", L"\x0151.txt", "\xC5\x91.txt"},
      {"three bytes", L"\x4E2D", "\xE4\xB8\xAD"},
      {"a surrogate pair", {0xD83D, 0xDE00, L'x'}, "\xF0\x9F\x98\x80x"},
      // no UTF-8 form: a NUL byte, which no file name holds, and the
      // surrogate's bytes
      {"a high surrogate alone",
       {L'a', 0xD83D, L'b'},
       "a\0\xED\xA0\xBD"
       "b"s},
      {"a high surrogate at the end", {L'a', 0xD83D}, "a\0\xED\xA0\xBD"s},
      {"a low surrogate alone",
       {0xDE00, L'b'},
       "\0\xED\xB8\x80"
       "b"s},
      {"low before high", {0xDE00, 0xD83D}, "\0\xED\xB8\x80\0\xED\xA0\xBD"s},
      {"two highs, then a low", {0xD83D, 0xD83D, 0xDE00}, "\0\xED\xA0\xBD\xF0\x9F\x98\x80"s},
  };
  for (const conversion &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(argument_utf8(c.w), c.utf8);
  }
}

#else

TEST(Arguments, AreArgvAsItIs) {
  char a0[] = "balances", a1[] = "\xF5.txt", a2[] = "\xC5\x91", a3[] = "";
  char *argv[] = {a0, a1, a2, a3, nullptr};
  EXPECT_EQ(arguments(4, argv), (std::vector<std::string>{a0, a1, a2, a3}));
  EXPECT_EQ(arguments(1, argv), std::vector<std::string>{a0});
}

#endif

} // namespace
