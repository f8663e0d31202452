// The line kernels: the portable level takes exactly the clean lines, with the
// numbers that the general scanner takes from them, and every other level that
// this processor runs gives exactly what the portable one gives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_model.h"
#include "scan/kernel.h"

namespace {

using namespace std::string_literals;
using payfile_internal::clean_numbers;
using payfile_internal::level;
using payfile_internal::line_kernel;

// --- lines in a buffer as the reader lays them out ----------------------------

// Room for a line's 64 bytes, and for the 64 bytes that follow its LF.
constexpr size_t window = 64;
constexpr size_t room = 2 * window + 8;

// A line's bytes at the start of a buffer of `room` bytes, the rest zero.
struct line_buffer {
  char b[room];
  explicit line_buffer(const std::string &text) {
    std::memset(b, 0, room);
    std::memcpy(b, text.data(), text.size() < room ? text.size() : room);
  }
};

// The numbers of a taken line as text: "12 -3 4".
std::string show(const clean_numbers &c) {
  std::string s;
  for (uint32_t i = 0; i < c.n; ++i)
    s += (i ? " " : "") + std::to_string(c.v[i]);
  return s;
}

// A result that no kernel leaves, so that a field a kernel forgot shows.
clean_numbers sentinel() {
  clean_numbers c;
  for (int32_t &v : c.v)
    v = -77;
  c.n = 99;
  c.sum = 12345;
  c.lf = nullptr;
  return c;
}

// Checks that `k` gives for the line at p what the portable level gives: the
// same answer and, for a clean line, the same numbers, sum and LF.
void expect_same_as_portable(line_kernel k, const char *p) {
  clean_numbers want = sentinel(), got = sentinel();
  const bool took = payfile_internal::portable::clean(p, want);
  ASSERT_EQ(k(p, got), took);
  if (!took)
    return;
  ASSERT_EQ(got.n, want.n);
  EXPECT_EQ(std::vector<int32_t>(got.v, got.v + got.n),
            std::vector<int32_t>(want.v, want.v + want.n));
  EXPECT_EQ(got.sum, want.sum);
  EXPECT_EQ(got.lf, want.lf);
}

// The line's bytes, shown so that a failing row can be told apart.
std::string visible(const std::string &text) {
  std::string s;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 32 && c < 127) {
      s += ch;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  return s;
}

// --- edge cases -----------------------------------------------------------------

std::string blanks(size_t n) { return std::string(n, ' '); }

// `count` one-digit numbers 1, -2, 3, -4, ... apart by blanks: the group sizes
// of the vector levels are met at 8, 16 and 32 numbers.
std::string singles(int count) {
  std::string s;
  for (int i = 1; i <= count; ++i)
    s += (i > 1 ? " " : "") + std::to_string(i % 2 ? i % 10 : -(i % 10));
  return s;
}

// 32 one-digit numbers, 63 bytes with their blanks.
std::string thirty_two() {
  std::string s;
  for (int i = 0; i < 32; ++i)
    s += (i ? " " : "") + std::to_string(i % 10);
  return s;
}

struct edge {
  std::string text; // the line's bytes from its start; zero bytes follow
  bool clean;
  std::string numbers; // for a clean line: what it holds
  size_t lf;           // and where its LF is
};

const edge edges[] = {
    // each byte class first
    {"7 1\n", true, "7 1", 3},
    {" 7 1\n", true, "7 1", 4},
    {"\t7\v1\f2\n", true, "7 1 2", 6},
    {"-7 1\n", true, "-7 1", 4},
    {"\n", true, "", 0},
    {"\r\n", true, "", 1},
    {"\r7\n", false, "", 0},
    {"+7 1\n", false, "", 0},
    {"x7 1\n", false, "", 0},
    {"\0 7 1\n"s, false, "", 0},
    {"\x80 7\n", false, "", 0},
    {"\xff 7\n", false, "", 0},
    {"-\n", false, "", 0},
    // neighbours of the classes, and the same bytes with the high bit set
    {"/\n", false, "", 0},
    {":\n", false, "", 0},
    {"\x08\n", false, "", 0},
    {"\x0e\n", false, "", 0},
    {"\x1f\n", false, "", 0},
    {"5 \xb0\n", false, "", 0}, // '0' | 0x80
    {"5 \xb9\n", false, "", 0}, // '9' | 0x80
    {"5 \xad"
     "3\n",
     false, "", 0},             // '-' | 0x80
    {"5 \xa0\n", false, "", 0}, // ' ' | 0x80
    {"5 \x89\n", false, "", 0}, // tab | 0x80
    {"5 \x8a\n", false, "", 0}, // LF | 0x80: no line end
    {"5 \x8d\n", false, "", 0}, // CR | 0x80
    // each byte class at 62, the LF at 63
    {blanks(62) + "5\n", true, "5", 63},
    {blanks(62) + "\t\n", true, "", 63},
    {blanks(62) + "\r\n", true, "", 63},
    {blanks(62) + "-\n", false, "", 0},
    {blanks(62) + "+\n", false, "", 0},
    {blanks(62) + "x\n", false, "", 0},
    {blanks(62) + "\0\n"s, false, "", 0},
    {blanks(62) + "\xb5\n", false, "", 0},
    {blanks(61) + "-5\n", true, "-5", 63},
    // the LF at 63 or 64
    {blanks(63) + "\n", true, "", 63},
    {"1" + blanks(62) + "\n", true, "1", 63},
    {blanks(64) + "\n", false, "", 0},
    {blanks(63) + "5\n", false, "", 0},
    {blanks(62) + "-5\n", false, "", 0},
    {blanks(63) + "\r\n", false, "", 0},
    {std::string(80, '1'), false, "", 0},
    {blanks(70), false, "", 0},
    // digit runs of 8 and 9
    {"1 12345678\n", true, "1 12345678", 10},
    {"1 123456789\n", false, "", 0},
    {"99999999 -99999999\n", true, "99999999 -99999999", 18},
    {"00000001 1\n", true, "1 1", 10},
    {"000000001 1\n", false, "", 0},
    {"1 2 -123456789\n", false, "", 0},
    {blanks(55) + "12345678\n", true, "12345678", 63},
    {blanks(54) + "123456789\n", false, "", 0},
    {"12345678" + blanks(54) + "9\n", true, "12345678 9", 63},
    {std::string(40, '7') + "\n", false, "", 0},
    {"1 " + std::string(33, '2') + "\n", false, "", 0},
    // numbers and signs across the middle of the 64 bytes
    {blanks(28) + "12345678 9\n", true, "12345678 9", 38},
    {blanks(27) + "123456789\n", false, "", 0},
    {blanks(31) + "-12345678\n", true, "-12345678", 40},
    {blanks(30) + "-1-2345678\n", true, "-1 -2345678", 40},
    {blanks(24) + "12345678-87654321\n", true, "12345678 -87654321", 41},
    {blanks(31) + "1 2\n", true, "1 2", 34},
    {blanks(32) + "-1\n", true, "-1", 34},
    {blanks(31) + "- 1\n", false, "", 0},
    // minus signs
    {"5 -\n", false, "", 0},
    {"5 -\r\n", false, "", 0},
    {"5 --3\n", false, "", 0},
    {"5 - 3\n", false, "", 0},
    {"5 3-\n", false, "", 0},
    {"5-3\n", true, "5 -3", 3},
    {"5-3-4\n", true, "5 -3 -4", 5},
    {"-0 -00\n", true, "0 0", 6},
    {"-12345678 -1 -0 -99999999\n", true, "-12345678 -1 0 -99999999", 25},
    // CR: only directly before the LF
    {"5 3\r\n", true, "5 3", 4},
    {"5\r3\n", false, "", 0},
    {"5 3\r\r\n", false, "", 0},
    {"\r\r\n", false, "", 0},
    {"5 3\r \n", false, "", 0},
    // '+' signs: not in a clean line
    {"+5\n", false, "", 0},
    {"5 +3\n", false, "", 0},
    {"5 3 +\n", false, "", 0},
    // NUL and other bytes
    {"5 3\0\n"s, false, "", 0},
    {"\0\n"s, false, "", 0},
    {"5 3x\n", false, "", 0},
    {"5 3.5\n", false, "", 0},
    // what follows the LF does not count
    {"5 3\n-+x\0\x80 999999999999 \r"s, true, "5 3", 3},
    {"5 3\n7 8\n", true, "5 3", 3},
    {"\n123456789", true, "", 0},
    // many numbers, and amounts whose sum wraps
    {thirty_two() + "\n", true, thirty_two(), 63},
    {singles(8) + "\n", true, singles(8), singles(8).size()},
    {singles(9) + "\n", true, singles(9), singles(9).size()},
    {singles(16) + "\n", true, singles(16), singles(16).size()},
    {singles(17) + "\n", true, singles(17), singles(17).size()},
    {singles(20) + "\n", true, singles(20), singles(20).size()},
    {"-1 -2 -3 -4 -5 -6 -7 -8 -9 -1 -2 -3 -4 -5 -6 -7\n", true,
     "-1 -2 -3 -4 -5 -6 -7 -8 -9 -1 -2 -3 -4 -5 -6 -7", 47},
    {"1 2 -99999999 -99999999 -99999999 -99999999 -99999999\n", true,
     "1 2 -99999999 -99999999 -99999999 -99999999 -99999999", 53},
    {"0-1-2-3-4-5-6-7-8-9-0-1-2-3-4-5-6-7-8-9-0-1-2-3-4-5-6-7-8-9-0-1\n", true,
     "0 -1 -2 -3 -4 -5 -6 -7 -8 -9 0 -1 -2 -3 -4 -5 -6 -7 -8 -9 0 -1 -2 -3 -4 -5 -6 -7 -8 -9 0 "
     "-1",
     63},
};

TEST(KernelPortable, EdgeCases) {
  for (const edge &e : edges) {
    SCOPED_TRACE(visible(e.text));
    const line_buffer line(e.text);
    EXPECT_EQ(kernel_model::clean(line.b), e.clean);
    clean_numbers c = sentinel();
    ASSERT_EQ(payfile_internal::portable::clean(line.b, c), e.clean);
    if (!e.clean)
      continue;
    EXPECT_EQ(show(c), e.numbers);
    EXPECT_EQ(c.lf, line.b + e.lf);
    EXPECT_EQ(kernel_model::scanner_differs(line.b, c), "");
  }
}

// --- random lines ---------------------------------------------------------------

// splitmix64: the same lines on every platform.
struct rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
};

// Bytes from a small alphabet, in mixes that give short and long lines, short
// and long digit runs, and clean lines often enough. Each mix is a string of
// bytes drawn from uniformly.
std::string random_bytes(size_t size) {
  const std::string mixes[] = {
      "0123456789     \t---\n\r+x\0"s,
      "01234567890123456789012345678901234567890123456789  -\n"s,
      "1234567890 -- \n\n\r\r\t\v\f+\0x"s,
      "9999999999999999 \n"s,
  };
  rng r{2024};
  std::string out;
  out.reserve(size + room);
  while (out.size() < size) {
    const std::string &mix = mixes[r.next() % 4];
    for (auto stretch = static_cast<size_t>(64 + r.next() % 512); stretch > 0; --stretch)
      out += mix[static_cast<size_t>(r.next() % mix.size())];
  }
  out.resize(size);
  out.append(room, '\0');
  return out;
}

// Every start of a random text, the lines that start there.
const std::string &random_text() {
  static const std::string text = random_bytes(300000);
  return text;
}

TEST(KernelPortable, RandomLinesAgreeWithTheScanner) {
  const std::string &text = random_text();
  size_t taken = 0, long_runs = 0;
  for (size_t at = 0; at + room <= text.size(); ++at) {
    const char *p = text.data() + at;
    clean_numbers c = sentinel();
    const bool took = payfile_internal::portable::clean(p, c);
    ASSERT_EQ(took, kernel_model::clean(p)) << "at " << at << ": " << visible(std::string(p, 64));
    if (!took)
      continue;
    ++taken;
    ASSERT_EQ(kernel_model::scanner_differs(p, c), "") << "at " << at;
    for (uint32_t i = 0; i < c.n; ++i)
      if (c.v[i] >= 10000000 || c.v[i] <= -10000000)
        ++long_runs;
  }
  // The mixes give both clean lines and 8-digit numbers in plenty.
  EXPECT_GT(taken, text.size() / 10);
  EXPECT_GT(long_runs, 1000u);
}

// --- the other levels against the portable one ------------------------------------

class KernelLevel : public testing::TestWithParam<level> {
protected:
  void SetUp() override {
    k = payfile_internal::kernel_of(GetParam());
    if (k == nullptr)
      GTEST_SKIP() << "the " << payfile_internal::name_of(GetParam())
                   << " kernel is not built in, or this processor lacks its instructions";
  }
  line_kernel k = nullptr;
};

TEST_P(KernelLevel, EdgeCasesAsPortable) {
  for (const edge &e : edges) {
    SCOPED_TRACE(visible(e.text));
    const line_buffer line(e.text);
    expect_same_as_portable(k, line.b);
  }
}

TEST_P(KernelLevel, RandomLinesAsPortable) {
  const std::string &text = random_text();
  for (size_t at = 0; at + room <= text.size(); ++at) {
    SCOPED_TRACE("at " + std::to_string(at));
    ASSERT_NO_FATAL_FAILURE(expect_same_as_portable(k, text.data() + at));
  }
}

std::string level_name(const testing::TestParamInfo<level> &info) {
  return payfile_internal::name_of(info.param);
}

// Every level in the table but the portable one.
std::vector<level> vector_levels() {
  std::vector<level> v;
  for (const payfile_internal::level_row &r : payfile_internal::level_table)
    if (r.id != level::portable)
      v.push_back(r.id);
  return v;
}

INSTANTIATE_TEST_SUITE_P(Levels, KernelLevel, testing::ValuesIn(vector_levels()), level_name);

// Each level reads the line's 64 bytes and no more than its row's reads_past
// bytes after them, whatever follows (the baseline levels up to seven bytes
// past a number's start, into the bytes that the reader keeps after every LF).
// Here those bytes end their allocation, so that a sanitizer build sees a read
// past them.
class KernelWithinLine : public testing::TestWithParam<level> {};

TEST_P(KernelWithinLine, ReadsOnlyTheLine) {
  const payfile_internal::level_row &row =
      payfile_internal::level_table[static_cast<int>(GetParam())];
  const line_kernel k = payfile_internal::kernel_of(GetParam());
  if (k == nullptr)
    GTEST_SKIP() << "the " << row.name
                 << " kernel is not built in, or this processor lacks its instructions";
  for (const edge &e : edges) {
    SCOPED_TRACE(visible(e.text));
    std::vector<char> exact(window + row.reads_past);
    std::memcpy(exact.data(), e.text.data(), e.text.size() < window ? e.text.size() : window);
    clean_numbers c = sentinel();
    ASSERT_EQ(k(exact.data(), c), e.clean && e.lf < window);
    if (e.clean) {
      EXPECT_EQ(show(c), e.numbers);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, KernelWithinLine, testing::ValuesIn(payfile_internal::all_levels),
                         level_name);

// --- the choice of level --------------------------------------------------------

TEST(KernelDispatch, ActiveLevelIsTheOneAskedForOrTheBest) {
  const level active = payfile_internal::active_level();
  std::printf("active line kernel: %s\n", payfile_internal::name_of(active));
  EXPECT_EQ(payfile_internal::active().kernel, payfile_internal::kernel_of(active));
  ASSERT_NE(payfile_internal::kernel_of(active), nullptr);
  const char *asked = std::getenv("PAYFILE_KERNEL");
  for (int i = 0; i < payfile_internal::levels; ++i) {
    const auto l = static_cast<level>(i);
    const bool available = payfile_internal::kernel_of(l) != nullptr;
    if (asked != nullptr && std::strcmp(asked, payfile_internal::name_of(l)) == 0 && available) {
      EXPECT_EQ(active, l) << "PAYFILE_KERNEL=" << asked;
      return;
    }
  }
  // Nothing asked for that this processor runs: the best level it runs.
  for (int i = static_cast<int>(active) + 1; i < payfile_internal::levels; ++i)
    EXPECT_EQ(payfile_internal::kernel_of(static_cast<level>(i)), nullptr)
        << payfile_internal::name_of(static_cast<level>(i)) << " is available";
}

} // namespace
