#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <infile.h>

#include "records.h"
#include "reference.h"
#include "tempfile.h"

namespace {

using namespace std::string_literals;

// --- number rules: one line, the record it gives --------------------------------

struct line_case {
  std::string line;
  std::string record; // "Asz ho [be...]"
};

const line_case number_cases[] = {
    // well-formed
    {"7 3 100 250", "7 3 [100 250]"},
    {"7 3", "7 3 []"},
    {"7 3 -40 +8 007", "7 3 [-40 8 7]"},
    {"  7\t3 \t 100  ", "7 3 [100]"},
    {"7\v3\f100\r250", "7 3 [100 250]"},
    {"-0 +0 -000", "0 0 [0]"},
    {"00000000000000000000000000042 1 2", "42 1 [2]"},
    // one number only, or none: a failed taking on white space keeps tmp
    {"7", "7 7 []"},
    {" \t ", "0 0 []"},
    // malformed: the first failed taking ends the line, a non-number stores 0
    {"7 3 100 x 250", "7 3 [100]"},
    {"7 x 100", "7 0 []"},
    {"x 3 100", "0 0 []"},
    {"7 3 12.50 30", "7 3 [12]"},
    {"7 3 10-4", "7 3 [10 -4]"},
    {"7 3 - 5", "7 3 []"},
    {"7 -", "7 0 []"},
    {"7 3 +", "7 3 []"},
    {"7 3 --5", "7 3 []"},
    {"7 3 +-5", "7 3 []"},
    {"7 3 0x10 5", "7 3 [0]"},
    {"7 3 12ab", "7 3 [12]"},
    {"7 3 1,000", "7 3 [1]"},
    {"7 3 \xd9\xa3", "7 3 []"}, // no digits beyond ASCII
    {"7 3 5\xff", "7 3 [5]"},
    {"7 3 \x80 5", "7 3 []"},
    {"7\0 3 5"s, "7 0 []"},
    {"\0"s, "0 0 []"},
    // bounds of the 32-bit range
    {"2147483647 -2147483648 0", "2147483647 -2147483648 [0]"},
    {"1 2 2147483647 -2147483648", "1 2 [2147483647 -2147483648]"},
    {"1 2 00002147483647", "1 2 [2147483647]"},
    // overflow: all digits consumed, tmp clamped, the taking fails
    {"2147483648 3 100", "2147483647 2147483647 []"},
    {"-2147483649 3 100", "-2147483648 -2147483648 []"},
    {"99999999999999999999999 3 100", "2147483647 2147483647 []"},
    {"1 2 3 2147483648 4", "1 2 [3]"},
    {"1 2 3 -2147483649 4", "1 2 [3]"},
    {"1 4294967296", "1 2147483647 []"},
    {"1 -4294967296", "1 -2147483648 []"},
    {"1 -9223372036854775809", "1 -2147483648 []"},
    {"1 18446744073709551617", "1 2147483647 []"},
};

TEST(InfileNumbers, EachLineGivesItsRecord) {
  for (const line_case &c : number_cases) {
    SCOPED_TRACE("line: \"" + c.line + "\"");
    EXPECT_EQ(read_file(c.line + "\n", 1), std::vector<std::string>{"norm " + c.record});
  }
}

// The table above must agree with formatted extraction from a string stream.
TEST(InfileNumbers, TableAgreesWithStreamExtraction) {
  for (const line_case &c : number_cases) {
    SCOPED_TRACE("line: \"" + c.line + "\"");
    befizetes d;
    reference::parse(c.line, d);
    EXPECT_EQ(show(d), c.record);
  }
}

TEST(InfileNumbers, EveryAmountOfALongLineIsKeptInOrder) {
  std::string line = "3 1";
  std::vector<int> want;
  for (int i = 0; i < 100000; ++i) {
    int v = (i % 2 ? -1 : 1) * (i * 7919 % 1000003);
    want.push_back(v);
    line += " " + std::to_string(v);
  }
  tempfile f(line + "\n");
  infile x;
  x.Nyit(f.path());
  befizetes d;
  Statusz s = abnorm;
  x.Read(s, d);
  ASSERT_EQ(s, norm);
  EXPECT_EQ(d.Asz, 3);
  EXPECT_EQ(d.be, want);
}

// --- line rules: a whole file, the outcome of each read ---------------------------

struct file_case {
  const char *name;
  std::string bytes;
  std::vector<std::string> reads; // dx after each read, starting from -7 -8 [-9]
};

const file_case file_cases[] = {
    // plain lines
    {"empty file", "", {"abnorm -7 -8 [-9]", "abnorm -7 -8 [-9]"}},
    {"lines end at LF",
     "5 1 10\n6 2\n",
     {"norm 5 1 [10]", "norm 6 2 []", "abnorm 6 2 []", "abnorm 6 2 []"}},
    {"a last line without LF is a line",
     "5 1 10\n6 2 3",
     {"norm 5 1 [10]", "norm 6 2 [3]", "abnorm 6 2 [3]"}},
    {"amounts of the previous line do not stay",
     "5 1 10 20\n5 1\n",
     {"norm 5 1 [10 20]", "norm 5 1 []"}},
    {"a line of blanks and tabs is a record", "5 1 10\n \t \n", {"norm 5 1 [10]", "norm 0 0 []"}},
    // empty lines
    {"an empty line gives abnorm, reading goes on after it",
     "5 1 10\n\n6 1 20\n",
     {"norm 5 1 [10]", "abnorm 5 1 [10]", "norm 6 1 [20]", "abnorm 6 1 [20]"}},
    {"an empty first line", "\n5 1\n", {"abnorm -7 -8 [-9]", "norm 5 1 []"}},
    {"only a line feed", "\n", {"abnorm -7 -8 [-9]", "abnorm -7 -8 [-9]"}},
    // carriage returns
    {"CR LF as LF", "5 1 10\r\n6 2\r\n", {"norm 5 1 [10]", "norm 6 2 []", "abnorm 6 2 []"}},
    {"a line of CR LF is empty",
     "5 1 10\r\n\r\n6 2\r\n",
     {"norm 5 1 [10]", "abnorm 5 1 [10]", "norm 6 2 []"}},
    {"a CR elsewhere separates numbers", "5\r1\r10\r20\n", {"norm 5 1 [10 20]"}},
    {"CR CR LF leaves a line of one CR", "\r\r\n5 1\n", {"norm 0 0 []", "norm 5 1 []"}},
    {"a lone CR is a line", "\r", {"norm 0 0 []", "abnorm 0 0 []"}},
    {"CR at the end of the file", "5 1 10\r", {"norm 5 1 [10]", "abnorm 5 1 [10]"}},
    {"LF CR: the CR begins the next line", "5 1 10\n\r6 1\n", {"norm 5 1 [10]", "norm 6 1 []"}},
    // byte 26 ends the data
    {"byte 26 inside a line", "5 1 10\x1a 20\n6 1 1\n", {"norm 5 1 [10]", "abnorm 5 1 [10]"}},
    {"byte 26 at the start",
     "\x1a"
     "5 1 10\n",
     {"abnorm -7 -8 [-9]", "abnorm -7 -8 [-9]"}},
    {"byte 26 at the start of a line",
     "5 1 10\n\x1a"
     "6 1\n",
     {"norm 5 1 [10]", "abnorm 5 1 [10]"}},
    {"byte 26 after a CR", "5 1 10\r\x1a\n6 1\n", {"norm 5 1 [10]", "abnorm 5 1 [10]"}},
    {"byte 26 after CR LF", "5 1 10\r\n\x1a\r\n6 1\n", {"norm 5 1 [10]", "abnorm 5 1 [10]"}},
    {"byte 26 alone after a lone CR", "\r\x1a", {"norm 0 0 []", "abnorm 0 0 []"}},
    {"byte 26 right after a number", "5 1 10\x1a", {"norm 5 1 [10]", "abnorm 5 1 [10]"}},
    // other bytes belong to the line
    {"NUL bytes", "5 1\0 10\n\0\n"s, {"norm 5 1 []", "norm 0 0 []", "abnorm 0 0 []"}},
    {"bytes above 127", "5 1 \xe9 10\n\xff\xfe\n", {"norm 5 1 []", "norm 0 0 []"}},
};

TEST(InfileLines, EachFileGivesItsReads) {
  for (const file_case &c : file_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_file(c.bytes, c.reads.size()), c.reads);
  }
}

// Lines longer than a read block, and line ends at every place around the
// block boundaries, give the same records as the reference.
TEST(InfileLines, LongLinesAndBlockBoundaries) {
  for (size_t width : {1u, 7u, 100u, 4093u, 300000u, 1500000u}) {
    SCOPED_TRACE("line width about " + std::to_string(width));
    std::string bytes;
    int asz = 0;
    while (bytes.size() < 3000000) {
      std::string line = std::to_string(asz++ % 5) + " 1";
      while (line.size() < width)
        line += " " + std::to_string(static_cast<int>(line.size()) * 31 % 100000);
      bytes += line + (asz % 3 ? "\n" : "\r\n");
    }
    reference::reader want(bytes);
    tempfile f(bytes);
    infile x;
    x.Nyit(f.path());
    for (int i = 0; i <= asz; ++i) {
      Statusz s1 = norm, s2 = norm;
      befizetes d1, d2;
      want.Read(s1, d1);
      x.Read(s2, d2);
      ASSERT_EQ(show(s2, d2), show(s1, d1)) << "read " << i;
    }
  }
}

// --- the calling cycle --------------------------------------------------------------

TEST(InfileCycle, ReadWithoutAnOpenFileLeavesTheRecord) {
  tempfile f("5 1 10\n6 1 20\n");
  infile x;
  befizetes d = sentinel();
  Statusz s = norm;
  x.Read(s, d);
  EXPECT_EQ(show(s, d), "abnorm -7 -8 [-9]");

  x.Nyit(f.path());
  x.Read(s, d);
  EXPECT_EQ(show(s, d), "norm 5 1 [10]");
  x.Zar();
  x.Read(s, d);
  EXPECT_EQ(show(s, d), "abnorm 5 1 [10]");
}

TEST(InfileCycle, ReopeningStartsFromTheNewFilesFirstLine) {
  tempfile a("1 1 10\n2 1 20\n"), b("8 1 80\n9 1 90\n");
  infile x;
  befizetes d;
  Statusz s = abnorm;
  x.Nyit(a.path());
  x.Read(s, d);
  x.Zar();
  x.Nyit(b.path());
  x.Read(s, d);
  EXPECT_EQ(show(s, d), "norm 8 1 [80]");
  x.Zar();
  // The same file again, after it was read to its end.
  x.Nyit(a.path());
  for (int i = 0; i < 3; ++i)
    x.Read(s, d);
  EXPECT_EQ(show(s, d), "abnorm 2 1 [20]");
  x.Zar();
  x.Nyit(a.path());
  x.Read(s, d);
  EXPECT_EQ(show(s, d), "norm 1 1 [10]");
}

TEST(InfileCycle, AMovedReaderGoesOnWhereItWas) {
  tempfile a("1 1 10\n2 1 20\n3 1 30\n");
  infile x;
  x.Nyit(a.path());
  befizetes d;
  Statusz s = abnorm;
  x.Read(s, d);
  infile y(std::move(x));
  y.Read(s, d);
  EXPECT_EQ(show(s, d), "norm 2 1 [20]");
  x.Read(s, d); // NOLINT(bugprone-use-after-move): a moved-from reader is closed
  EXPECT_EQ(show(s, d), "abnorm 2 1 [20]");
  infile z;
  z = std::move(y);
  z.Read(s, d);
  EXPECT_EQ(show(s, d), "norm 3 1 [30]");
}

TEST(InfileCycle, ClosingAClosedFileIsHarmless) {
  tempfile a("1 1 10\n");
  infile x;
  x.Zar();
  x.Nyit(a.path());
  x.Zar();
  x.Zar();
  x.Nyit(a.path());
  befizetes d;
  Statusz s = abnorm;
  x.Read(s, d);
  EXPECT_EQ(show(s, d), "norm 1 1 [10]");
}

// Opening through the C library would cut the name at the NUL and open its prefix.
TEST(InfileCycleDeathTest, ANameWithANulByteNamesNoFile) {
  tempfile f("5 1 10\n");
  infile x;
  EXPECT_EXIT(x.Nyit(f.path() + std::string(1, '\0') + "x"), testing::ExitedWithCode(1),
              "Hibas fajlnev");
}

TEST(InfileCycle, NewRecordStartsAtZero) {
  befizetes d;
  EXPECT_EQ(show(d), "0 0 []");
}

} // namespace

namespace {

// Lines of every length from 1 to 130 bytes, of clean and not-so-clean content,
// give what the reference gives: the fast path for short clean lines and the
// general one meet near 64 bytes, at nine-digit runs, at every odd byte, and
// where a read block ends.
TEST(InfileLines, EveryLengthAndShapeAgreesWithTheReference) {
  const std::string fillers[] = {
      "12 -3 +45 6789 ", "1 22 333 4444 55555 666666 7777777 88888888 ",
      "123456789 9 ",    "\t5\v6\f7\r8 ",
      "1-2+3 ",          "4 +x 5 ",
      "9 - 1 ",          "2147483647 2147483648 ",
      "7 0x1f 8 ",       "3 4\0 5 "s,
      "6 \xff 7 ",       "000000000012 3 ",
  };
  std::string bytes;
  for (const std::string &f : fillers)
    for (size_t len = 1; len <= 130; ++len) {
      std::string line;
      while (line.size() < len)
        line += f;
      line.resize(len);
      if (line == "\r") // a CR alone before the LF would make the line empty
        line = " ";
      bytes += line + (len % 2 ? "\n" : "\r\n");
    }
  // Repeated past several read blocks, each time shifted by a line of another
  // length, so that block ends fall inside lines of every shape.
  std::string file;
  for (int r = 0; r < 9; ++r)
    file += bytes + std::string(static_cast<size_t>(r) * 7 + 1, '5') + " 1\n";
  reference::reader want(file);
  tempfile f(file);
  infile x;
  x.Nyit(f.path());
  const size_t lines = reference::lines(file).size();
  for (size_t i = 0; i <= lines; ++i) {
    Statusz s1 = norm, s2 = norm;
    befizetes d1 = sentinel(), d2 = sentinel();
    want.Read(s1, d1);
    x.Read(s2, d2);
    ASSERT_EQ(show(s2, d2), show(s1, d1)) << "line " << i + 1;
  }
}

} // namespace
