// Hostile input: every shape gives the defined result, nothing crashes, and the
// records around it are read as they would be without it.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <felsorolo.h>
#include <infile.h>

#include "records.h"
#include "tempfile.h"

namespace {

using namespace std::string_literals;

// Each hostile text stands between the lines "1 1 10" and "2 1 20".
struct hostile {
  const char *name;
  std::string text;
  // One string per read, in the form of show: the status, Asz, ho and the amounts. It stays empty
  // when the text yields no record of its own.
  std::vector<std::string> middle; // the reads it gives
  // When true, the read after `middle` must be abnorm and leave the record as it was.
  bool ends_data = false;          // the line "2 1 20" is not reached
};

const hostile cases[] = {
    {"NUL bytes", "3\0 1 5"s, {"norm 3 0 []"}},
    {"only NUL bytes", "\0\0\0"s, {"norm 0 0 []"}},
    {"byte 26 at the start of a line",
     "\x1a"
     "3 1 5",
     {},
     true},
    {"byte 26 in the middle", "3 1 5\x1a 6", {"norm 3 1 [5]"}, true},
    {"byte 26 after a CR", "3 1 5\r\x1a", {"norm 3 1 [5]"}, true},
    {"bytes 128 to 255", "3 1 5 \x80\x9f\xa0\xff 6", {"norm 3 1 [5]"}},
    {"a line of bytes 128 to 255", "\xc3\xa9\xe2\x82\xac\xff", {"norm 0 0 []"}},
    {"2^31", "3 1 2147483648 6", {"norm 3 1 []"}},
    {"-2^31-1", "3 1 -2147483649 6", {"norm 3 1 []"}},
    {"2^31 as Asz", "2147483648 1 6", {"norm 2147483647 2147483647 []"}},
    {"-2^31-1 as ho", "3 -2147483649 6", {"norm 3 -2147483648 []"}},
    {"2^64 and beyond", "3 1 18446744073709551616 6", {"norm 3 1 []"}},
    {"an empty line", "", {"abnorm 1 1 [10]"}},
    {"CR LF alone", "\r", {"abnorm 1 1 [10]"}},
};

TEST(Hostile, ShapesBetweenOrdinaryRecords) {
  for (const hostile &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> want{"norm 1 1 [10]"};
    want.insert(want.end(), c.middle.begin(), c.middle.end());
    if (c.ends_data) {
      // An abnorm read keeps the previous record, so the expected text is the last one with only
      // its status word changed: "norm 3 1 [5]" becomes "abnorm 3 1 [5]". With an empty `middle`
      // the last one is "norm 1 1 [10]".
      std::string last = want.back();
      want.push_back(last.replace(0, last.find(' '), "abnorm"));
    } else {
      want.push_back("norm 2 1 [20]");
    }
    EXPECT_EQ(read_file("1 1 10\n" + c.text + "\n2 1 20\n", want.size()), want);
  }
}

TEST(Hostile, AMillionDigits) {
  std::string digits(1000000, '9');
  // In the first long line the failed amount ends the record, so the 5 after it is dropped. In the
  // second the overflow strikes Asz, which is clamped to -2147483648, and ho takes the same value
  // because nothing more is read from that line.
  EXPECT_EQ(read_file("1 1 10\n7 3 " + digits + " 5\n-" + digits + " 1 5\n2 1 20\n", 4),
            (std::vector<std::string>{"norm 1 1 [10]", "norm 7 3 []",
                                      "norm -2147483648 -2147483648 []", "norm 2 1 [20]"}));
  // Leading zeros do not overflow, however many.
  EXPECT_EQ(read_file("7 3 " + std::string(1000000, '0') + "42\n", 1),
            std::vector<std::string>{"norm 7 3 [42]"});
}

// A line of about 100 MB holding 12.5 million amounts, then an ordinary line.
TEST(Hostile, AHundredMegabyteLine) {
  std::string bytes = "5 1";
  // Both amount texts take 8 bytes with their leading space, hence the division.
  const size_t amounts = 100000000 / 8;
  bytes.reserve(amounts * 8 + 64);
  for (size_t i = 0; i < amounts; ++i)
    bytes += i % 2 ? " -123456" : " 1234567";
  bytes += "\n6 1 1\n";
  tempfile f(bytes);
  bytes = std::string();
  infile x;
  x.Nyit(f.path());
  befizetes d;
  // Starts as the opposite of the expected status, so that norm can only come from Read.
  Statusz s = abnorm;
  x.Read(s, d);
  ASSERT_EQ(s, norm);
  ASSERT_EQ(d.be.size(), amounts);
  // The total is 6250000 * 1111111, about 6.9e12, which 32 bits cannot hold.
  int64_t sum = 0;
  for (int v : d.be)
    sum += v;
  EXPECT_EQ(sum, int64_t(amounts / 2) * (1234567 - 123456));
  x.Read(s, d);
  EXPECT_EQ(show(s, d), "norm 6 1 [1]");
}

TEST(Hostile, TenMillionAmountsOnOneLine) {
  std::string bytes = "8 2";
  for (int i = 0; i < 10000000; ++i)
    bytes += i % 3 ? " 1" : " -1";
  tempfile f(bytes + "\n");
  felsorolo e(f.path());
  e.First();
  // 3333334 amounts of -1, 6666666 of 1.
  EXPECT_EQ(e.Current().asz, 8);
  EXPECT_EQ(e.Current().egynl, 6666666 - 3333334);
  EXPECT_TRUE(e.End());
}

TEST(Hostile, TenMillionLinesOfOneRun) {
  std::string bytes;
  bytes.reserve(size_t(10000000) * 9);
  // The alternating ho must not split the run. Each pair of lines adds -999 + 1000 = 1, so 5000000
  // pairs give 5000000.
  for (int i = 0; i < 10000000; ++i)
    bytes += i % 2 ? "3 1 1000\n" : "3 2 -999\n";
  tempfile f(bytes);
  felsorolo e(f.path());
  e.First();
  EXPECT_EQ(e.Current().asz, 3);
  EXPECT_EQ(e.Current().egynl, 5000000);
  // First has to read past the last line to close the run, so End is already true without a call
  // of Next.
  EXPECT_TRUE(e.End());
}

TEST(Hostile, TheNullDeviceIsAnEmptyFile) {
#ifdef _WIN32
  const std::string null_device = "NUL";
#else
  const std::string null_device = "/dev/null";
#endif
  infile x;
  x.Nyit(null_device);
  // Nonzero fields show that the failed read neither clears nor overwrites the record.
  befizetes d{4, 5, {6}};
  Statusz s = norm;
  x.Read(s, d);
  EXPECT_EQ(show(s, d), "abnorm 4 5 [6]");
}

} // namespace
