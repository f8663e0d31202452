// The block kernels against a line-by-line reference built on the general
// scanner: the same stop, the same runs, the same open run and record count, for
// edge cases at every alignment and for random stretches of clean and unclean
// lines, with the caller's loop around them (draining a full r.out, skipping a
// line turned down).
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/balance_text.h"
#include "scan/block.h"
#include "scan/kernel.h"
#include "scan/numbers.h"

#include "kernel_model.h"

#if defined(__SANITIZE_ADDRESS__)
#define BLOCK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BLOCK_TEST_ASAN 1
#endif
#endif
#if defined(BLOCK_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using namespace std::string_literals;
using payfile_internal::block_kernel;
using payfile_internal::block_runs;
using payfile_internal::level;
using payfile_internal::run;

// --- the reference ----------------------------------------------------------------

// Whether the line [p, lf) is clean, byte by byte.
bool clean(const char *p, const char *lf) {
  size_t digits = 0;
  for (const char *c = p; c < lf; ++c) {
    const bool digit = *c >= '0' && *c <= '9';
    digits = digit ? digits + 1 : 0;
    if (digits > 8)
      return false;
    if (digit || *c == ' ' || *c == '\t' || *c == '\v' || *c == '\f')
      continue;
    if (*c == '-' && c + 1 < lf && c[1] >= '0' && c[1] <= '9')
      continue;
    if (*c == '\r' && c + 1 == lf)
      continue;
    return false;
  }
  return true;
}

// The lines from p on, one at a time, as the contract tells: the general scanner
// takes each clean line's numbers.
const char *reference(const char *p, const char *end, block_runs &r) {
  while (p < end) {
    const auto *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lf == nullptr || !clean(p, lf))
      return p;
    const kernel_model::scanned s = kernel_model::scan_line(p);
    const std::vector<int32_t> &v = s.numbers;
    if (s.why != payfile_internal::stop::blank || s.lf != lf)
      ADD_FAILURE() << "the scanner does not take a clean line whole";
    if (v.size() < 2)
      return p;
    uint32_t sum = 0;
    for (size_t i = 2; i < v.size(); ++i)
      sum += static_cast<uint32_t>(v[i]);
    if (r.have && r.open.asz == v[0]) {
      r.open.sum += sum;
    } else {
      if (r.have) {
        if (r.n == r.cap)
          return p;
        r.out[r.n++] = r.open;
      }
      r.open = {v[0], sum};
      r.have = true;
    }
    ++r.records;
    p = lf + 1;
  }
  return p;
}

// --- a stretch in memory as the reader holds it -------------------------------------

// The text at `offset` bytes into its allocation, 64 bytes after it, the
// allocation ending there. Under AddressSanitizer the bytes before the text are
// poisoned, so that a read before it or more than 64 bytes past it is caught.
class stretch {
public:
  stretch(const std::string &text, size_t offset, char pad)
      : buf(new char[offset + text.size() + 64]), off(offset), size(text.size()) {
    std::memset(buf, 'x', offset);
    std::memcpy(buf + offset, text.data(), text.size());
    for (size_t i = 0; i < 64; ++i)
      buf[offset + size + i] = pad == '*' ? "1234567-\n\r 9"[i % 13] : pad;
#if defined(BLOCK_TEST_ASAN)
    ASAN_POISON_MEMORY_REGION(buf, offset);
#endif
  }
  ~stretch() {
#if defined(BLOCK_TEST_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(buf, off);
#endif
    delete[] buf;
  }
  stretch(const stretch &) = delete;
  stretch &operator=(const stretch &) = delete;
  const char *begin() const { return buf + off; }
  const char *end() const { return buf + off + size; }

private:
  char *buf;
  size_t off, size;
};

// What a call left: the stop's offset and the runs, shown so that a difference
// reads plainly.
std::string show(const char *from, const char *stop, const block_runs &r) {
  std::string s =
      "stop " + std::to_string(stop - from) + ", " + std::to_string(r.records) + " records, runs";
  for (size_t i = 0; i < r.n; ++i)
    s += " " + std::to_string(r.out[i].asz) + ":" + std::to_string(r.out[i].sum);
  if (r.have)
    s += ", open " + std::to_string(r.open.asz) + ":" + std::to_string(r.open.sum);
  return s;
}

constexpr run unwritten{-555, 555};

// One call of `k` and of the reference from the same start; fails when they
// differ, or when `k` writes past r.cap. Returns the stop.
const char *expect_same_call(block_kernel k, const char *p, const char *end, const block_runs &in,
                             block_runs &out_k, std::vector<run> &room_k) {
  std::vector<run> room_ref(in.cap + 4, unwritten);
  room_k.assign(in.cap + 4, unwritten);
  std::copy(in.out, in.out + in.n, room_ref.begin());
  std::copy(in.out, in.out + in.n, room_k.begin());
  block_runs ref = in, got = in;
  ref.out = room_ref.data();
  got.out = room_k.data();
  const char *want = reference(p, end, ref);
  const char *stop = k(p, end, got);
  EXPECT_EQ(show(p, stop, got), show(p, want, ref));
  for (size_t i = in.cap; i < room_k.size(); ++i)
    EXPECT_EQ(room_k[i].asz, unwritten.asz) << "written past cap at " << i;
  out_k = got;
  return stop;
}

// The caller's loop over a whole stretch: a full r.out drained, a line turned
// down skipped (the general scanner's), each call compared, until the end. Adds
// the calls and the records taken to `calls` and `records`.
void expect_same_drive(block_kernel k, const char *p, const char *end, size_t cap, size_t &calls,
                       uint64_t &records) {
  block_runs r;
  r.cap = cap;
  std::vector<run> room;
  for (const char *at = p; at < end;) {
    block_runs got;
    r.n = 0;
    const char *stop = expect_same_call(k, at, end, r, got, room);
    ++calls;
    records += got.records - r.records;
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "in the call from offset " << (at - p);
      return;
    }
    r = got;
    if (stop == end)
      break;
    if (got.n != cap || stop == at)
      stop =
          static_cast<const char *>(std::memchr(stop, '\n', static_cast<size_t>(end - stop))) + 1;
    at = stop;
  }
}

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
  return s.size() > 300 ? s.substr(0, 300) + "..." : s;
}

// --- the levels ---------------------------------------------------------------------

struct kernel_at {
  level l;
  block_kernel k;
};

void PrintTo(const kernel_at &k, std::ostream *os) { *os << payfile_internal::name_of(k.l); }

class BlockLevel : public testing::TestWithParam<kernel_at> {
protected:
  void SetUp() override {
    if (payfile_internal::kernel_of(GetParam().l) == nullptr)
      GTEST_SKIP() << "this processor lacks the instructions of "
                   << payfile_internal::name_of(GetParam().l);
  }
  block_kernel k() const { return GetParam().k; }
};

// --- edge cases -----------------------------------------------------------------------

std::string blanks(size_t n) { return std::string(n, ' '); }

// A clean line of exactly `size` bytes with its LF: Asz, ho, then amounts of
// every length, filled up with blanks before the LF.
std::string line_of_size(size_t size, int asz) {
  std::string s = std::to_string(asz) + " 3";
  for (int i = 1; s.size() + 10 < size; ++i)
    s += " " + std::to_string((i % 2 ? 1 : -1) * (i * 7919 % 99999999));
  s += blanks(size - 1 - s.size());
  return s + "\n";
}

// The text with a line of `size` bytes before it, so that the text starts at
// that offset of the stretch.
std::string at(size_t size, const std::string &text) { return line_of_size(size, 4) + text; }

struct edge {
  const char *what;
  std::string text;
  size_t cap;
  size_t taken; // lines the contract takes
};

const edge edges[] = {
    // the simplest lines
    {"one line", "1 2\n", 8, 1},
    {"amounts", "1 2 3 -4 5\n", 8, 1},
    {"runs", "1 2 3\n1 2 4\n2 2 5\n2 1 1\n1 1 1\n", 8, 5},
    {"nothing", "", 8, 0},
    {"separators", "\t7\v1\f2   -3 \r\n", 8, 1},
    {"adjacent signs", "5-3-4\n5 1-2\n", 8, 2},
    {"zeros", "-0 -00 00000001 -00000000\n", 8, 1},
    // lengths around the chunk
    {"63 bytes", line_of_size(63, 1) + "1 2 3\n", 8, 2},
    {"64 bytes", line_of_size(64, 1) + "1 2 3\n", 8, 2},
    {"65 bytes", line_of_size(65, 1) + "2 2 3\n", 8, 2},
    {"127 bytes", line_of_size(127, 1) + "2 2 3\n", 8, 2},
    {"128 bytes", line_of_size(128, 1) + "1 2 3\n", 8, 2},
    {"129 bytes", line_of_size(129, 1) + line_of_size(129, 2), 8, 2},
    {"long lines", line_of_size(3000, 1) + line_of_size(7000, 1) + line_of_size(200, 2), 8, 3},
    {"blanks then numbers", blanks(200) + "5" + blanks(130) + "6" + blanks(70) + "7\n", 8, 1},
    // numbers across the chunk boundary
    {"8 digits across 64", at(60, "12345678 87654321 -1234567\n"), 8, 2},
    {"digits end at 63", at(55, "12345678 1\n"), 8, 2},
    {"digits start at 64", at(64, "12345678 1\n"), 8, 2},
    {"digit at 63 and 64", at(63, "12 1\n"), 8, 2},
    {"minus at 63", at(63, "-12345678 -1\n"), 8, 2},
    {"minus at 62", at(62, "7 -12345678\n"), 8, 2},
    // digit runs of 8 and 9
    {"8 digits", "99999999 -99999999 99999999 -99999999\n", 8, 1},
    {"9 digits", "1 2\n1 123456789\n1 2\n", 8, 1},
    {"9 digits, leading zeros", "1 2\n000000001 2\n", 8, 1},
    {"9 digits across 64", at(60, "1 2\n") + "123456789 1\n", 8, 2},
    {"9 digits across 64, later", at(61, "123456789 1\n"), 8, 1},
    {"8 and 1 digits across 64", at(60, "12345678-1 1\n"), 8, 2},
    {"9 digits as the amount", "1 2 3 -123456789\n", 8, 0},
    // minus signs
    {"minus alone", "5 -\n", 8, 0},
    {"minus before CR", "5 1 -\r\n", 8, 0},
    {"two minus", "5 --3\n", 8, 0},
    {"minus, blank", "5 - 3\n", 8, 0},
    {"minus after digits", "5 3-\n", 8, 0},
    {"minus at 63, blank at 64", at(63, "- 1 2\n"), 8, 1},
    {"minus at 63, LF at 64", at(62, "1-\n"), 8, 1},
    // CR
    {"CR LF", "5 3\r\n6 4\r\n", 8, 2},
    {"CR LF across 64", at(63, "\r\n") + "1 2\n", 8, 1},
    {"CR LF across 64 after a line", at(60, "1 2\r\n1 3\n"), 8, 3},
    {"CR at 63 not before LF", at(62, "1\r2\n"), 8, 1},
    {"CR inside", "5\r3\n", 8, 0},
    {"CR CR LF", "5 3\r\r\n", 8, 0},
    {"CR blank LF", "5 3\r \n", 8, 0},
    {"CR at the line's start", "5 3\n\r5 3\n", 8, 1},
    // other bytes
    {"plus", "+5 1\n", 8, 0},
    {"plus later", "1 2\n5 +3\n", 8, 1},
    {"NUL", "1 2\n5 3\0\n"s, 8, 1},
    {"byte 26", "1 2\n\x1a\n", 8, 1},
    {"high bit digit", "1 2\n5 \xb1\n", 8, 1},
    {"high bit blank",
     "1 2\n5\xa0"
     "3\n",
     8, 1},
    {"dot", "1 2\n1 2.5\n", 8, 1},
    {"letter at 64", at(64, "x1 2\n"), 8, 1},
    // lines with fewer than two numbers
    {"empty line", "1 2\n\n1 2\n", 8, 1},
    {"CR LF empty line", "1 2\r\n\r\n1 2\r\n", 8, 1},
    {"empty first", "\n1 2\n", 8, 0},
    {"blank line", "1 2\n   \t\n", 8, 1},
    {"one number", "1 2\n7\n1 2\n", 8, 1},
    {"one number first", "7\n", 8, 0},
    {"one number, blanks", "1 2\n" + blanks(70) + "7" + blanks(70) + "\n", 8, 1},
    {"empty line at 64", at(64, "\n"), 8, 1},
    {"empty line at 63", at(63, "\n"), 8, 1},
    {"one number across 64", at(62, "12\n"), 8, 1},
    {"empty lines", "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n", 8, 0},
    // a full r.out
    {"cap 0", "1 2 3\n1 2 3\n2 2 3\n2 5\n", 0, 2},
    {"cap 1", "1 2 3\n2 2 3\n3 2 3\n4 5\n", 1, 2},
    {"cap 2", "1 2 3\n2 2 3\n3 2 3\n4 5\n", 2, 3},
    {"cap 1, a run per line",
     "1 1\n2 2\n3 3\n4 4\n5 5\n6 6\n7 7\n8 8\n9 9\n1 1\n2 2\n3 3\n4 4\n5 5\n"
     "6 6\n7 7\n8 8\n9 9\n",
     1, 2},
    {"cap 2, after a long line", line_of_size(300, 1) + "2 2 3\n" + line_of_size(300, 3) + "4 1\n",
     2, 3},
    {"cap 3, short lines", "1 1\n2 2\n3 3\n4 4\n5 5\n6 6\n7 7\n8 8\n9 9\n", 3, 4},
    {"cap 16",
     "1 1\n2 2\n3 3\n4 4\n5 5\n6 6\n7 7\n8 8\n9 9\n1 1\n2 2\n3 3\n4 4\n5 5\n6 6\n7 7\n8 "
     "8\n9 9\n1 1\n2 2\n",
     16, 17},
    // sums that wrap
    {"wrapping sum",
     "1 1 99999999 99999999 99999999 99999999 99999999 99999999 99999999 99999999 "
     "99999999 99999999 99999999 99999999 99999999 99999999 99999999 99999999 "
     "99999999 99999999 99999999 99999999 99999999 99999999 99999999 99999999\n"
     "1 1 -99999999 -99999999\n",
     8, 2},
    {"many numbers a chunk",
     "0-1-2-3-4-5-6-7-8-9-0-1-2-3-4-5-6-7-8-9-0-1-2-3-4-5-6-7-8-9-0-1-2-3\n", 8, 1},
};

// The edge cases at every alignment of their start, the bytes after the end
// digits, blanks or line ends; each also as the open run continued or not.
TEST_P(BlockLevel, EdgeCasesAsTheReference) {
  for (const edge &e : edges) {
    SCOPED_TRACE(std::string(e.what) + ": " + visible(e.text));
    {
      std::vector<run> room(e.cap + 1);
      block_runs r;
      r.out = room.data();
      r.cap = e.cap;
      const stretch s(e.text, 0, '1');
      reference(s.begin(), s.end(), r);
      EXPECT_EQ(r.records, e.taken) << "the reference";
    }
    for (size_t offset = 0; offset < 64; ++offset) {
      for (const char pad : {'1', ' ', '\n', '*'}) {
        SCOPED_TRACE("offset " + std::to_string(offset) + ", pad " + visible(std::string(1, pad)));
        const stretch s(e.text, offset, pad);
        std::vector<run> room;
        const run held[] = {{7, 1}, {4, 2}};
        for (int open = 0; open < 3; ++open) {
          block_runs in, got;
          in.out = const_cast<run *>(held);
          in.cap = e.cap + (open == 2 ? 2 : 0);
          in.n = open == 2 ? 2 : 0;
          in.have = open != 0;
          in.open = {open == 1 ? 4 : 1, 0xFFFFFFF0u};
          in.records = 10;
          expect_same_call(k(), s.begin(), s.end(), in, got, room);
        }
        if (HasFailure())
          return;
      }
    }
  }
}

// --- random stretches ----------------------------------------------------------------

// splitmix64: the same stretches on every platform.
struct rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

// A clean line: numbers of 1 to 8 digits, some negative, apart by runs of
// blanks, tabs, VTs and FFs or by a minus sign alone, with blanks around, an LF
// or CR LF; Asz from a few values, so that runs are several lines long.
std::string clean_line(rng &g, size_t amounts) {
  const char seps[] = {' ', ' ', ' ', '\t', '\v', '\f'};
  std::string s;
  if (g.below(8) == 0)
    s += blanks(g.below(4));
  const size_t numbers = 2 + amounts;
  for (size_t i = 0; i < numbers; ++i) {
    const bool neg = g.below(5) == 0;
    if (i > 0 && !(neg && g.below(3) == 0))
      for (size_t k = 1 + (g.below(6) == 0 ? g.below(3) : 0); k > 0; --k)
        s += seps[g.below(sizeof seps)];
    if (neg)
      s += '-';
    if (i == 0) {
      s += std::to_string(g.below(4) == 0 ? g.below(100000000) : g.below(3));
      continue;
    }
    const size_t digits = 1 + g.below(8);
    for (size_t d = 0; d < digits; ++d)
      s += static_cast<char>('0' + g.below(10));
  }
  if (g.below(8) == 0)
    s += blanks(g.below(3));
  return s + (g.below(4) == 0 ? "\r\n" : "\n");
}

// A line that is turned down, one of each kind.
std::string unclean_line(rng &g) {
  std::string s = clean_line(g, g.below(4));
  const size_t lf = s.find('\n');
  const size_t at = g.below(lf + 1);
  switch (g.below(10)) {
  case 0:
    return s.insert(at, "+");
  case 1:
    return s.insert(at, "123456789");
  case 2:
    return s.insert(at, "x");
  case 3:
    return s.insert(at, "\r");
  case 4:
    return g.below(2) ? "\n" : "\r\n";
  case 5:
    return blanks(g.below(3)) + std::to_string(g.below(1000)) + "\n";
  case 6:
    return s.insert(at, "- ");
  case 7:
    return s.insert(at, "\x1a");
  case 8:
    return s.insert(at, "\xb3");
  default:
    return blanks(g.below(100)) + (g.below(2) ? "\n" : "\t\n");
  }
}

// About `size` bytes of whole lines, mostly clean; long lines among them now and
// then.
std::string random_stretch(rng &g, size_t size, size_t dirty_one_in) {
  std::string s;
  while (s.size() < size) {
    if (dirty_one_in != 0 && g.below(dirty_one_in) == 0)
      s += unclean_line(g);
    else
      s += clean_line(g, g.below(60) == 0 ? g.below(1500) : g.below(9));
  }
  return s;
}

TEST_P(BlockLevel, RandomStretchesAsTheReference) {
  rng g{42};
  size_t calls = 0;
  uint64_t records = 0;
  for (int i = 0; i < 2000; ++i) {
    const size_t size = 1 + g.below(i % 4 == 0 ? 20000 : 2000);
    const std::string text = random_stretch(g, size, i % 3 == 0 ? 0 : 1 + g.below(40));
    const size_t offset = static_cast<size_t>(i) % 64;
    const size_t cap = i % 5 == 0 ? g.below(4) : 1 + g.below(200);
    SCOPED_TRACE("stretch " + std::to_string(i) + ", offset " + std::to_string(offset) + ", cap " +
                 std::to_string(cap) + ": " + visible(text));
    const stretch s(text, offset, "1 \n*"[i % 4]);
    expect_same_drive(k(), s.begin(), s.end(), cap, calls, records);
    if (HasFailure())
      return;
  }
  // Most lines are taken, in calls that stop often.
  EXPECT_GT(records, 50000u);
  EXPECT_GT(calls, 10000u);
  std::printf("%s calls took %s records\n", std::to_string(calls).c_str(),
              std::to_string(records).c_str());
}

std::string level_name(const testing::TestParamInfo<kernel_at> &info) {
  return payfile_internal::name_of(info.param.l);
}

// --- the text of balances ----------------------------------------------------------

struct writer_at {
  level l;
  payfile_internal::balance_writer w;
};

void PrintTo(const writer_at &w, std::ostream *os) { *os << payfile_internal::name_of(w.l); }

class BalanceWriter : public testing::TestWithParam<writer_at> {
protected:
  void SetUp() override {
    if (payfile_internal::kernel_of(GetParam().l) == nullptr)
      GTEST_SKIP() << "this processor lacks the instructions of "
                   << payfile_internal::name_of(GetParam().l);
  }
};

TEST_P(BalanceWriter, WritesEachFormAsPutBalanceDoes) {
  const writer_at w = GetParam();
  // Every digit count and sign, around each power of ten, the ends of the range.
  std::vector<int32_t> values = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MAX - 1};
  for (long long p = 1; p <= 1000000000; p *= 10)
    for (long long d = -3; d <= 3; ++d)
      for (long long sign : {1LL, -1LL})
        values.push_back(static_cast<int32_t>(sign * (p + d)));
  for (long long v = INT32_MIN; v <= INT32_MAX; v += 6553679)
    values.push_back(static_cast<int32_t>(v));
  uint32_t seed = 12345;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Numbers of every length, not only long ones.
    values.push_back(static_cast<int32_t>(seed) >> (seed % 31));
  }
  std::vector<run> runs;
  for (size_t i = 0; i < values.size(); ++i)
    runs.push_back({values[i], static_cast<uint32_t>(values[values.size() - 1 - i])});

  struct form_case {
    const char *name;
    std::string mark, separator, end;
    bool taken; // whether the vector writers write this form
  };
  const form_case forms[] = {
      {"plain", "", " ", "\n", true},
      {"a tab", "", "\t", "\n", true},
      {"CR LF", "", " ", "\r\n", true},
      {"a quoted mark, commas, CR LF", "\"a,b\",", ",", "\r\n", true},
      {"a one-byte mark", ":", " ", "\n", true},
      {"a mark of 64 bytes", std::string(63, 'm') + ":", " ", "\n", true},
      {"a mark of 65 bytes", std::string(64, 'm') + ":", " ", "\n", false},
      {"a separator of 2 bytes", "", ", ", "\n", false},
      {"a line end of 3 bytes", "", " ", "}\r\n", false},
  };
  // The balances it writes at once: the fewest that it writes all of.
  size_t group = 1;
  {
    const payfile_internal::form_text plain("", 0, " ", 1, "\n", 1);
    for (;; ++group) {
      ASSERT_LE(group, 64u);
      std::vector<char> room(group * payfile_internal::room_of(plain.form()) + 64);
      char *q = room.data();
      if (w.w(q, runs.data(), group, plain.form()) == group)
        break;
    }
  }
  for (const form_case &c : forms) {
    SCOPED_TRACE(c.name);
    const payfile_internal::form_text text(c.mark.data(), c.mark.size(), c.separator.data(),
                                           c.separator.size(), c.end.data(), c.end.size());
    const payfile_internal::balance_form &form = text.form();
    const size_t room = payfile_internal::room_of(form);
    for (size_t n :
         {size_t(0), size_t(7), size_t(8), size_t(9), size_t(16), size_t(23), runs.size()}) {
      SCOPED_TRACE(n);
      std::string want;
      std::vector<char> out(n * room + 64 + 16, '#');
      char *q = out.data();
      const size_t did = w.w(q, runs.data(), n, form);
      ASSERT_EQ(did, c.taken ? n / group * group : 0);
      for (size_t i = 0; i < did; ++i)
        want += c.mark + std::to_string(runs[i].asz) + c.separator +
                std::to_string(static_cast<int32_t>(runs[i].sum)) + c.end;
      ASSERT_EQ(std::string(out.data(), q), want);
      // Nothing written more than 64 bytes past the text.
      for (const char *e = q + 64; e < out.data() + out.size(); ++e)
        ASSERT_EQ(*e, '#');
    }
  }
}

// The levels from the table, those of them with a writer or a block kernel.
std::vector<writer_at> writers() {
  std::vector<writer_at> v;
  for (const payfile_internal::level_row &r : payfile_internal::level_table)
    if (r.writer != nullptr)
      v.push_back({r.id, r.writer});
  return v;
}

std::vector<kernel_at> block_kernels() {
  std::vector<kernel_at> v;
  for (const payfile_internal::level_row &r : payfile_internal::level_table)
    if (r.block != nullptr)
      v.push_back({r.id, r.block});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Levels, BalanceWriter, testing::ValuesIn(writers()),
                         [](const testing::TestParamInfo<writer_at> &i) {
                           return payfile_internal::name_of(i.param.l);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BalanceWriter);

INSTANTIATE_TEST_SUITE_P(Levels, BlockLevel, testing::ValuesIn(block_kernels()), level_name);

} // namespace
