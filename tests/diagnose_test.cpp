// The words of the findings: what a line's takings gave, as the reader gives it,
// and the data's early end when the rest was not read.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/diagnose.h"
#include "scan/record.h"

namespace {

// The findings of one line, "column kind: detail" each; the line is given
// without its LF and padded as the reader pads its blocks.
std::vector<std::string> of_line(const std::string &text) {
  std::string block = text + "\n" + std::string(64, '\n');
  payfile_internal::line_findings found;
  payfile_internal::diagnose(payfile_internal::takings_of(block.data(), block.data() + text.size()),
                             1, false, found);
  std::vector<std::string> out;
  out.reserve(found.size());
  for (const payfile::finding &f : found)
    out.push_back(std::to_string(f.column) + " " + payfile::name_of(f.kind) + ": " + f.detail);
  return out;
}

TEST(Diagnose, TheWordsSayWhatWasTaken) {
  struct row {
    const char *line;
    std::vector<std::string> found;
  };
  const row rows[] = {
      // Asz taken, then a text that is not a number: ho is the 0 of the failed taking.
      {"7 x 100",
       {"1 few-numbers: one number on the line: Asz is 7 and ho is 0, where the text after it "
        "is not a number",
        "3 text-left: text that is not a number: \"x 100\" is not taken: ho is 0"}},
      {"1,1,100",
       {"1 few-numbers: one number on the line: Asz is 1 and ho is 0, where the text after it "
        "is not a number",
        "2 text-left: text that is not a number: \",1,100\" is not taken: ho is 0"}},
      // Nothing after the Asz: the failed taking leaves ho as the Asz.
      {"7", {"1 few-numbers: one number on the line: Asz and ho are both 7"}},
      {"-5   ", {"1 few-numbers: one number on the line: Asz and ho are both -5"}},
      {"abc 1 2",
       {"1 text-left: text that is not a number: \"abc 1 2\" is not taken: Asz and ho are 0",
        "1 few-numbers: no number on the line: Asz and ho are 0"}},
      {"1 2 3 x", {"7 text-left: text that is not a number: \"x\" is not taken"}},
      // A CR before the text: the findings in column order.
      {"1\r x",
       {"2 cr-line-end: 1 CR without LF: a CR ends no line, so this line may hold 2 "
        "lines read as one",
        "4 text-left: text that is not a number: \"x\" is not taken: ho is 0",
        "1 few-numbers: one number on the line: Asz is 1 and ho is 0, where the text "
        "after it is not a number"}},
      // A CR that the data ends with ends no line, and no line follows it.
      {"1 2\r",
       {"4 cr-line-end: 1 CR without LF, at the end of the data: a CR ends no line, so it is "
        "taken as a blank"}},
      {"1 1 10\r2 1 20\r",
       {"7 cr-line-end: 2 CRs without LF: a CR ends no line, so this line may hold 2 lines "
        "read as one"}},
      {"1 1 10\r\r2 1 20",
       {"7 cr-line-end: 2 CRs without LF: a CR ends no line, so this line may hold 3 lines "
        "read as one"}},
      {"2147483648 3 100",
       {"1 out-of-range: Asz 2147483648 is out of range: Asz and ho are both 2147483647"}},
      {"1 -2147483649",
       {"3 out-of-range: ho -2147483649 is out of range: it is -2147483648 and no amount is "
        "taken"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.line);
    std::vector<std::string> want = r.found;
    // Column order, the findings of one column as they were made.
    std::stable_sort(want.begin(), want.end(), [](const std::string &a, const std::string &b) {
      return std::stoul(a) < std::stoul(b);
    });
    EXPECT_EQ(of_line(r.line), want);
  }
}

// A text or number of megabytes is cut as a text-left detail is, at 24 bytes.
TEST(Diagnose, LongTextsAreCut) {
  const std::string digits(3 << 20, '9');
  const std::vector<std::string> amount = of_line("1 1 " + digits + " 5");
  ASSERT_EQ(amount.size(), 1u);
  EXPECT_EQ(amount[0], "5 out-of-range: amount 999999999999999999999999... (3145728 bytes) is "
                       "out of range: it and the rest of the line are not taken");
  const std::vector<std::string> text = of_line("1 1 x" + std::string(100, '\x1b'));
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(
      text[0], "5 text-left: text that is not a number: \"x" + [] {
        std::string s;
        for (int i = 0; i < 23; ++i)
          s += "\\x1B";
        return s;
      }() + "\"... is not taken");
}

TEST(Diagnose, DataEndsWithOrWithoutWhatFollows) {
  struct row {
    bool at_26;
    std::uint64_t bytes, lines;
    bool blank, told;
    std::string detail;
  };
  const row rows[] = {
      {false, 9, 2, false, true, "an empty line ends the data: 2 more lines are not read"},
      {false, 4, 1, false, true, "an empty line ends the data: 1 more line is not read"},
      {false, 3, 3, true, false, ""},
      {false, 0, 0, false, false, ""},
      {true, 5, 1, false, true, "byte 26 ends the data: 5 more bytes are not read"},
      {true, 1, 1, false, true, "byte 26 ends the data: 1 more byte is not read"},
      // Not read: a pipe or a terminal, where what follows is not known.
      {false, UINT64_MAX, UINT64_MAX, false, true,
       "an empty line ends the data: what follows is not read"},
      {true, UINT64_MAX, UINT64_MAX, false, true,
       "byte 26 ends the data: what follows is not read"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.detail);
    payfile::finding f;
    f.detail = "untouched";
    EXPECT_EQ(payfile_internal::data_ends(r.at_26, 4, 7, r.bytes, r.lines, r.blank, f), r.told);
    EXPECT_EQ(f.detail, r.told ? r.detail : "untouched");
    if (r.told) {
      EXPECT_EQ(f.kind, payfile::finding::data_ends);
      EXPECT_EQ(f.line, 4u);
      EXPECT_EQ(f.column, r.at_26 ? 7u : 1u);
    }
  }
}

} // namespace
