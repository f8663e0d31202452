// The tool's split of a Windows command line into its arguments, on every
// platform; on Windows each line is split by CommandLineToArgvW as well, which
// the tool no longer links, and must give the same.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

#include "arguments.h"

namespace {

// One row of the table that both tests walk, filled in field order by the braces below, so
// reordering the fields breaks each row. `what` takes no part in the comparison: it only labels a
// failure.
struct split {
  const char *what;
  // Written as a C++ literal, so `L"b a\\\"b"` is the line `b a\"b`. A `\x` escape takes each hex
  // digit after it, so a character from 0 to 9 or a to f can't directly follow one.
  std::wstring line;
  // The program's name counts as the first element, and an empty argument is an element of its
  // own: `b ""` gives two.
  std::vector<std::wstring> args;
};

// From the rows on blanks down, each line but the empty one starts with the plain name `b`, so
// that what follows falls under the rules for arguments and not those for the name. Quotes are
// traced from the left: in `""""""` the first opens the quoting, the next two give one quote and
// close it, and the last three do the same, hence `""`; in `""""` the fourth only opens a quoting
// that is never closed and adds nothing.
const split cases[] = {
    // the program's name: to the first blank, or quote to quote; no backslash rule
    {"a name alone", L"balances", {L"balances"}},
    {"a name and arguments", L"balances -q a.txt", {L"balances", L"-q", L"a.txt"}},
    {"a path", L"C:\\dir\\b.exe x", {L"C:\\dir\\b.exe", L"x"}},
    {"a quoted path with a blank",
     L"\"C:\\Program Files\\b.exe\" x",
     {L"C:\\Program Files\\b.exe", L"x"}},
    {"backslashes before the name's closing quote", L"\"C:\\dir\\\\\" x", {L"C:\\dir\\\\", L"x"}},
    {"a backslash and a quote in an unquoted name", L"a\\\"b c", {L"a\\\"b", L"c"}},
    {"a quote inside an unquoted name", L"a\"b c\" d", {L"a\"b", L"c d"}},
    {"after a quoted name the next argument", L"\"a b\"c d", {L"a b", L"c", L"d"}},
    {"a quoted name never closed", L"\"a b c", {L"a b c"}},
    {"an empty quoted name", L"\"\" x", {L"", L"x"}},
    {"a blank first: an empty name", L" x", {L"", L"x"}},
    {"a tab ends the name", L"b\tx", {L"b", L"x"}},
    {"a newline does not", L"b\nc x", {L"b\nc", L"x"}},
    // blanks
    {"blanks after the name only", L"b  \t ", {L"b"}},
    {"runs of blanks and tabs", L"b \t a \t\t b\t", {L"b", L"a", L"b"}},
    {"a newline is no blank", L"b a\nb", {L"b", L"a\nb"}},
    {"a vertical tab is no blank", L"b a\vb", {L"b", L"a\vb"}},
    // quoting
    {"a quoted blank", L"b \"a b\" c", {L"b", L"a b", L"c"}},
    {"quotes inside an argument", L"b a\"b c\"d", {L"b", L"ab cd"}},
    {"an empty argument", L"b \"\"", {L"b", L""}},
    {"two empty arguments", L"b \"\" \"\"", {L"b", L"", L""}},
    {"a quoted tab", L"b \"a\tb\"", {L"b", L"a\tb"}},
    {"a quote never closed", L"b \"a", {L"b", L"a"}},
    {"a quote never closed, with a blank", L"b \"a b", {L"b", L"a b"}},
    {"a non-ASCII argument",
     L"b \x0151.txt \"\x4E2D \x0171\"",
     {L"b", L"\x0151.txt", L"\x4E2D \x0171"}},
    // backslashes
    {"one backslash", L"b a\\b", {L"b", L"a\\b"}},
    {"two backslashes", L"b a\\\\b", {L"b", L"a\\\\b"}},
    {"a trailing backslash", L"b a\\", {L"b", L"a\\"}},
    {"backslashes alone", L"b \\\\\\\\", {L"b", L"\\\\\\\\"}},
    {"one backslash and a quote: a quote", L"b a\\\"b", {L"b", L"a\"b"}},
    {"only a backslash and a quote", L"b \\\"", {L"b", L"\""}},
    {"three backslashes and a quote", L"b a\\\\\\\"b", {L"b", L"a\\\"b"}},
    {"two backslashes and a quote that opens", L"b a\\\\\"b c\"", {L"b", L"a\\b c"}},
    {"four backslashes and a quote that opens", L"b a\\\\\\\\\"b\"", {L"b", L"a\\\\b"}},
    {"a directory quoted, its backslash doubled",
     L"b \"C:\\dir\\\\\" x",
     {L"b", L"C:\\dir\\", L"x"}},
    {"a directory quoted, its backslash not doubled", L"b \"C:\\dir\\\" x", {L"b", L"C:\\dir\" x"}},
    {"an escaped quote inside the quoting", L"b \"a\\\"b\" c", {L"b", L"a\"b", L"c"}},
    {"an escaped quote, then a closing one", L"b \"a\\\"\"b\" c", {L"b", L"a\"b c"}},
    // quotes that follow quotes
    {"two inside the quoting: a quote, and the quoting closed",
     L"b \"a\"\"b c\"",
     {L"b", L"a\"b", L"c"}},
    {"two inside the quoting before a blank", L"b \"a\"\" b\"", {L"b", L"a\"", L"b"}},
    {"two in an unquoted argument: nothing", L"b a\"\"b", {L"b", L"ab"}},
    {"three in an unquoted argument: a quote", L"b a\"\"\"b", {L"b", L"a\"b"}},
    {"three alone", L"b \"\"\"", {L"b", L"\""}},
    {"four alone", L"b \"\"\"\"", {L"b", L"\""}},
    {"six alone", L"b \"\"\"\"\"\"", {L"b", L"\"\""}},
    {"three around words", L"b \"\"\"a b\"\"\"", {L"b", L"\"a", L"b\""}},
    {"three around a word", L"b \"\"\"a\"\"\" b", {L"b", L"\"a\"", L"b"}},
    {"an escaped quote, then two", L"b \"a\\\"\"\"b\" c", {L"b", L"a\"\"b c"}},
    // nothing
    {"an empty line: no name", L"", {}},
};

TEST(CommandLine, SplitsAsTheSystemDoes) {
  for (const split &c : cases) {
    // The label lasts for one pass of the loop, and the check below does not stop the test, so a
    // single run names each row that differs.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(split_command_line(c.line), c.args);
  }
}

#ifdef _WIN32
// The table is the system's: CommandLineToArgvW gives each line the same
// arguments (but the empty line, for which it gives the program's path).
TEST(CommandLine, TheTableIsCommandLineToArgvWs) {
  for (const split &c : cases) {
    if (c.line.empty())
      continue;
    SCOPED_TRACE(c.what);
    int n = 0;
    wchar_t **v = CommandLineToArgvW(c.line.c_str(), &n);
    // Ends the test at once, leaving the later rows unchecked, because the copy below reads
    // through `v`.
    ASSERT_NE(v, nullptr);
    // Copies the characters, not just the pointers, so `got` stays valid after the block is freed.
    const std::vector<std::wstring> got(v, v + n);
    // One call is enough: the pointer array and the strings it points to are a single allocation.
    LocalFree(v);
    EXPECT_EQ(got, c.args);
  }
}
#endif

} // namespace
