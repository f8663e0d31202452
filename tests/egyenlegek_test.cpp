// The bulk enumeration against felsorolo: the same balances for every input, in
// one thread and in several with ranges of every size down to one byte, so that
// a range boundary falls at every place in a line.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <egyenlegek.h>
#include <felsorolo.h>

#include "scan/fault.h"
#include "tempfile.h"

namespace {

using namespace std::string_literals;

// Balances of felsorolo (Egyenleg) or of the bulk API (payfile::balance) as text.
template <class Balance> std::string show(const std::vector<Balance> &v) {
  std::string s;
  for (const Balance &b : v)
    s += std::to_string(b.asz) + " " + std::to_string(b.egynl) + "\n";
  return s;
}

// felsorolo's balances: Current after First and after every Next up to End.
std::string sequential(const std::string &path) {
  felsorolo f(path);
  std::vector<Egyenleg> v;
  for (f.First();; f.Next()) {
    v.push_back(f.Current());
    if (f.End())
      break;
  }
  return show(v);
}

struct outcome {
  std::string balances;
  payfile::summary sum;
  std::vector<payfile::finding> found;
};

// The balances as text, made where the ranges are taken.
std::string bulk_text(const std::string &path, unsigned jobs, size_t range) {
  payfile::input in;
  EXPECT_EQ(in.open(path), 0);
  payfile::options opt;
  opt.jobs = jobs;
  opt.range = range;
  std::string text;
  const payfile::summary sum =
      payfile::egyenlegek_text(in, opt, [&](const char *p, size_t n) { text.append(p, n); });
  EXPECT_EQ(sum.balances, static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')));
  return text;
}

// The options of a run at `jobs` threads in ranges of `range` bytes, findings told.
payfile::options options_of(unsigned jobs, size_t range) {
  payfile::options opt;
  opt.jobs = jobs;
  opt.range = range;
  opt.findings = true;
  return opt;
}

outcome bulk(const std::string &path, unsigned jobs, size_t range) {
  payfile::input in;
  EXPECT_EQ(in.open(path), 0);
  const payfile::options opt = options_of(jobs, range);
  std::vector<payfile::balance> v;
  outcome o;
  o.sum = payfile::egyenlegek(
      in, opt, [&](const payfile::balance *b, size_t n) { v.insert(v.end(), b, b + n); },
      [&](const payfile::finding &f) { o.found.push_back(f); });
  o.balances = show(v);
  return o;
}

std::string show(const std::vector<payfile::finding> &v) {
  std::string s;
  for (const payfile::finding &f : v)
    s += std::to_string(f.line) + ":" + std::to_string(f.column) + " " + payfile::name_of(f.kind) +
         "\n";
  return s;
}

// The balances and the findings as text in a form of their own: a mark, a tab
// and CR LF for the balances, "F" LINE ":COLUMN kind" for the findings.
void column_and_kind(const payfile::finding &f, std::string &out) {
  out += ":" + std::to_string(f.column) + " " + payfile::name_of(f.kind) + "\n";
}

std::string bulk_form(const std::string &path, unsigned jobs, size_t range, std::string &found) {
  payfile::input in;
  EXPECT_EQ(in.open(path), 0);
  const payfile::options opt = options_of(jobs, range);
  payfile::text_format form;
  form.mark = "pay:";
  form.separator = "\t";
  form.end = "\r\n";
  form.finding_mark = "F";
  form.finding_rest = column_and_kind;
  std::string text;
  payfile::egyenlegek_text(
      in, opt, form, [&](const char *p, size_t n) { text.append(p, n); },
      [&](const char *p, size_t n) { found.append(p, n); });
  return text;
}

// The plain balances' text in bulk_form's form, and the findings as show() has them.
std::string in_form(const std::string &plain) {
  std::string s = "pay:";
  for (const char c : plain)
    s += c == ' ' ? "\t" : c == '\n' ? "\r\npay:" : std::string(1, c);
  return s.substr(0, s.size() - 4);
}
std::string found_in_form(const std::string &shown) {
  std::string s;
  for (size_t at = 0; at < shown.size();) {
    const size_t e = shown.find('\n', at);
    s += "F" + shown.substr(at, e + 1 - at);
    at = e + 1;
  }
  return s;
}

// Every way to take the file gives felsorolo's balances (none for a file without
// records, where felsorolo's Current gives a zero balance) and the same findings.
void agrees(const std::string &bytes, const std::vector<size_t> &ranges,
            const std::vector<unsigned> &threads = {2, 3, 8}) {
  tempfile f(bytes);
  const std::string want = sequential(f.path());
  const outcome one = bulk(f.path(), 1, 0);
  if (one.sum.records == 0)
    EXPECT_EQ(want.substr(want.find(' ')), " 0\n") << want;
  else
    EXPECT_EQ(one.balances, want);
  for (unsigned jobs : threads)
    for (size_t range : ranges) {
      SCOPED_TRACE(std::to_string(jobs) + " threads, ranges of " + std::to_string(range));
      const outcome many = bulk(f.path(), jobs, range);
      ASSERT_EQ(many.balances, one.balances);
      ASSERT_EQ(many.sum.records, one.sum.records);
      ASSERT_EQ(show(many.found), show(one.found));
      ASSERT_FALSE(many.sum.failed);
      ASSERT_EQ(bulk_text(f.path(), jobs, range), one.balances);
      std::string found;
      ASSERT_EQ(bulk_form(f.path(), jobs, range, found), in_form(one.balances));
      ASSERT_EQ(found, found_in_form(show(one.found)));
    }
}

const std::vector<size_t> tiny = {1, 2, 3, 4, 5, 7, 8, 13, 64, 65};

struct file_case {
  const char *name;
  std::string bytes;
};

const file_case files[] = {
    {"runs", "1 1 100\n1 2 50\n2 1 30\n1 3 5\n"},
    {"CR LF", "1 1 100\r\n1 2 50\r\n2 1 30\r\n"},
    {"an empty line ends the data", "1 1 10\n1 1 5\n\n2 1 20\n3 1 1\n"},
    {"an empty CR LF line ends the data", "1 1 10\r\n\r\n2 1 20\r\n"},
    {"CR CR LF is a line of one CR", "1 1 10\r\r\n2 1 5\n"},
    {"a lone CR at the end", "1 1 10\n\r"},
    {"byte 26 inside a line", "1 1 10\n1 1 5\x1a 7\n2 1 20\n"},
    {"byte 26 at a line start", "1 1 10\n\x1a"
                                "2 1 20\n"},
    {"byte 26 after a CR", "1 1 10\r\x1a\n2 1 1\n"},
    {"no LF at the end", "1 1 10\n2 2 20"},
    {"an empty file", ""},
    {"only an LF", "\n"},
    {"a line of blanks", "  \t \n"},
    {"wraparound across ranges", "5 1 2147483647\n5 1 1\n5 1 2147483647\n6 1 1\n"},
    {"out of range and text", "3000000001 1 100\n3000000002 1 200\n7 3 12.50 30\n8 1 5 "
                              "2147483648 7\n"},
    {"a UTF-8 byte order mark", "\xEF\xBB\xBF"
                                "1 1 100\n1 2 -50\n"},
    {"long lines", std::string(300, ' ') + "4 1" + std::string(200, '7') + " 5\n4 1 1\n"},
};

// The thread policy: the threads asked, bounded by the ranges; one for a
// stream; files at once bounded by the files; every thread only for a large one.
TEST(Egyenlegek, TheThreadPolicy) {
  tempfile small("1 1 1\n2 2 2\n");
  payfile::input file, stream;
  ASSERT_EQ(file.open(small.path()), 0);
  ASSERT_EQ(stream.open([](char *, size_t, int &) { return std::ptrdiff_t(0); }), 0);
  struct row {
    const payfile::input &in;
    unsigned jobs;
    size_t range;
    unsigned want;
  };
  const row rows[] = {
      {file, 8, 1, 8},   // 12 ranges of one byte
      {file, 20, 1, 12}, // no more threads than ranges
      {file, 8, 0, 1},   // one range of the default size
      {file, 0, 0, 1},   // a small file pays off with one
      {stream, 8, 1, 1}, // a stream is read forward, by one thread
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.jobs) + " asked, ranges of " + std::to_string(r.range));
    EXPECT_EQ(payfile::jobs_for(r.in, options_of(r.jobs, r.range)), r.want);
  }
  EXPECT_EQ(payfile::inputs_at_once(1, 8), 1u);
  EXPECT_EQ(payfile::inputs_at_once(5, 3), 3u);
  EXPECT_EQ(payfile::inputs_at_once(2, 8), 2u);
  EXPECT_GE(payfile::inputs_at_once(2, 0), 1u);
  EXPECT_FALSE(payfile::takes_every_thread(file));
  EXPECT_FALSE(payfile::takes_every_thread(stream));
  tempfile large(std::string(size_t(4) << 20, '\n')),
      under(std::string((size_t(4) << 20) - 1, '\n'));
  payfile::input a, b;
  ASSERT_EQ(a.open(large.path()), 0);
  ASSERT_EQ(b.open(under.path()), 0);
  EXPECT_TRUE(payfile::takes_every_thread(a));
  EXPECT_FALSE(payfile::takes_every_thread(b));
}

TEST(Egyenlegek, EveryFileAgreesWithFelsorolo) {
  for (const file_case &c : files) {
    SCOPED_TRACE(c.name);
    agrees(c.bytes, tiny);
  }
}

TEST(Egyenlegek, EveryCorpusInputAgreesWithFelsorolo) {
  namespace fs = std::filesystem;
  size_t n = 0;
  for (const auto &e : fs::recursive_directory_iterator(FUZZ_CORPUS)) {
    if (!e.is_regular_file())
      continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(e.path().filename().string());
    // The fuzzer draws the threads and the range size for these inputs; here one
    // small range and one of about a line.
    agrees(bytes, {5, 61}, {3});
    ++n;
  }
  EXPECT_GT(n, 0u);
}

// A generated file of a few MB, in ranges of a few kB: every thread takes many.
TEST(Egyenlegek, AGeneratedFileInManyRanges) {
  std::string bytes;
  uint32_t x = 12345;
  auto next = [&x] { return x = x * 1103515245u + 12345u; };
  while (bytes.size() < 3000000) {
    const int asz = static_cast<int>(next() % 40);
    bytes += std::to_string(asz) + " 1";
    for (unsigned n = next() % 9; n > 0; --n)
      bytes += " " + std::to_string(static_cast<int>(next() % 20000000) - 10000000);
    bytes += next() % 5 == 0 ? "\r\n" : "\n";
  }
  agrees(bytes, {4093, 65536});
}

// --- findings: the kind, line and column of each ----------------------------------

struct found_case {
  const char *name;
  std::string bytes;
  std::string found; // "line:column kind" a line
};

const found_case found_cases[] = {
    {"a clean file has none", "1 1 100 250\n1 2 -50\n2 7\n", ""},
    {"text after a number", "7 3 12.50 30\n", "1:7 text-left\n"},
    {"out of range amount", "1 1 1\n8 1 5 2147483648 7\n", "2:7 out-of-range\n"},
    {"clamped Asz", "3000000001 1 100\n", "1:1 out-of-range\n"},
    {"a UTF-8 byte order mark",
     "\xEF\xBB\xBF"
     "1 1 100\n",
     "1:1 byte-order-mark\n1:1 text-left\n1:1 few-numbers\n"},
    {"UTF-16 with a mark",
     "\xFF\xFE"
     "1\0 \0"
     "1\0\n\0"s,
     "1:1 utf-16\n"},
    // What PowerShell's > writes: each line's CR is followed by a NUL.
    {"UTF-16 with a mark and CR LF",
     "\xFF\xFE"
     "1\0 \0"
     "1\0 \0"
     "5\0\r\0\n\0"
     "2\0 \0"
     "1\0\r\0\n\0"s,
     "1:1 utf-16\n"},
    {"UTF-16, big-endian, with a mark", "\xFE\xFF\0001\0 \0001\0\r\0\n"s, "1:1 utf-16\n"},
    {"UTF-16 without a mark",
     "1\0 \0"
     "1\0 \0"
     "5\0\n\0"s,
     "1:1 utf-16\n"},
    {"CR line ends", "1 1 10\r2 1 20\r", "1:7 cr-line-end\n"},
    {"a header line", "Asz ho amounts\n1 1 10\n", "1:1 text-left\n1:1 few-numbers\n"},
    {"a line of spaces", "1 1 10\n   \n", "2:1 few-numbers\n"},
    {"one number", "7\n", "1:1 few-numbers\n"},
    {"an empty line while more follows", "1 1 10\n\n2 1 20\n", "2:1 data-ends\n"},
    {"an empty line at the end", "1 1 10\n\n\n", ""},
    {"byte 26 while more follows",
     "1 1 10\n2 1\x1a"
     "20\n",
     "2:4 data-ends\n"},
    {"byte 26 at a line start",
     "1 1 10\n\x1a"
     "2 1\n",
     "2:1 data-ends\n"},
    {"byte 26 at the end", "1 1 10\r\n\x1a", ""},
};

TEST(Egyenlegek, FindingsOfEachShape) {
  for (const found_case &c : found_cases) {
    SCOPED_TRACE(c.name);
    tempfile f(c.bytes);
    for (unsigned jobs : {1u, 3u}) {
      const outcome o = bulk(f.path(), jobs, jobs == 1 ? 0 : 2);
      EXPECT_EQ(show(o.found), c.found);
      EXPECT_EQ(o.sum.findings, o.found.size());
    }
  }
}

TEST(Egyenlegek, TheDetailsSayWhatWasNotTaken) {
  tempfile f("7 3 12.50 30\n1 1\n\n2 1 5\n3 1 6\n");
  const outcome o = bulk(f.path(), 1, 0);
  ASSERT_EQ(o.found.size(), 2u);
  EXPECT_EQ(o.found[0].detail, "text that is not a number: \".50 30\" is not taken");
  EXPECT_EQ(o.found[1].detail, "an empty line ends the data: 2 more lines are not read");
  EXPECT_EQ(o.sum.lines, 2u);
  EXPECT_EQ(o.sum.first, 1u);
}

} // namespace

namespace {

// An input read through a function, in pieces of every size from one byte: the
// balances of the same bytes in a file.
TEST(Egyenlegek, ASourceGivesWhatAFileGives) {
  const std::string bytes = "1 1 100\r\n1 2 50\n2 1 30\n\n3 1 5\n";
  tempfile f(bytes);
  const outcome want = bulk(f.path(), 1, 0);
  for (size_t piece : {size_t(1), size_t(3), size_t(4096)}) {
    SCOPED_TRACE(piece);
    size_t at = 0;
    payfile::input in;
    ASSERT_EQ(in.open([&](char *p, size_t n, int &) {
      const size_t k = std::min({n, piece, bytes.size() - at});
      bytes.copy(p, k, at);
      at += k;
      return static_cast<std::ptrdiff_t>(k);
    }),
              0);
    EXPECT_FALSE(in.seekable());
    payfile::options opt;
    opt.jobs = 4; // one thread all the same: a source is read forward
    std::vector<payfile::balance> v;
    const payfile::summary sum = payfile::egyenlegek(
        in, opt, [&](const payfile::balance *b, size_t n) { v.insert(v.end(), b, b + n); });
    EXPECT_EQ(show(v), want.balances);
    EXPECT_EQ(sum.records, want.sum.records);
  }
  payfile::input none;
  EXPECT_EQ(none.open(payfile::input::source_fn()), EINVAL);
}

} // namespace

namespace {

// --- the call's edges: a callback that throws, a stop, the input afterwards ------

// A file of 60,000 runs, large enough for many ranges of 4 KiB.
std::string many_runs() {
  std::string s;
  for (int i = 0; i < 60000; ++i)
    s += std::to_string(i) + " 1 " + std::to_string(i % 977) + "\n";
  return s;
}

// `jobs` threads on ranges of 4 KiB.
payfile::options ranged(unsigned jobs) {
  payfile::options opt;
  opt.jobs = jobs;
  opt.range = 4096;
  return opt;
}

TEST(Egyenlegek, ACallbackThatThrowsStopsTheWorkAndReachesTheCaller) {
  tempfile f(many_runs());
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " threads");
    payfile::input in;
    ASSERT_EQ(in.open(f.path()), 0);
    const payfile::options opt = ranged(jobs);
    size_t calls = 0;
    EXPECT_THROW(payfile::egyenlegek(in, opt,
                                     [&](const payfile::balance *, size_t) {
                                       if (++calls == 2)
                                         throw std::runtime_error("enough");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2u);
    EXPECT_FALSE(in.is_open());
  }
}

TEST(Egyenlegek, AStopGivesWhatWasHandedOutSoFar) {
  const std::string bytes = many_runs();
  tempfile f(bytes);
  const std::string all = bulk(f.path(), 1, 0).balances;
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " threads");
    payfile::input in;
    ASSERT_EQ(in.open(f.path()), 0);
    std::atomic<bool> stop{false};
    payfile::options opt = ranged(jobs);
    opt.stop = &stop;
    std::vector<payfile::balance> v;
    const payfile::summary sum =
        payfile::egyenlegek(in, opt, [&](const payfile::balance *b, size_t n) {
          v.insert(v.end(), b, b + n);
          stop = true;
        });
    const std::string got = show(v);
    EXPECT_FALSE(got.empty());
    EXPECT_LT(got.size(), all.size());
    EXPECT_EQ(all.compare(0, got.size(), got), 0) << "not the balances from the start";
    EXPECT_EQ(sum.balances, v.size());
    // The summary tells the stop: no caller takes the run for a whole one.
    EXPECT_EQ(sum.failed.cause, payfile::failure::stopped);
    EXPECT_EQ(
        payfile::describe(sum.failed).rfind("stopped before the end of the data, at line ", 0), 0u);
  }
}

// The input is read once and closed, at any number of threads: a second call,
// like one on an input never opened, gives nothing and says the input is not
// open.
TEST(Egyenlegek, AClosedInputGivesNothingAndSaysSo) {
  tempfile f(many_runs());
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " threads");
    payfile::input in;
    ASSERT_EQ(in.open(f.path()), 0);
    const payfile::options opt = ranged(jobs);
    uint64_t balances = 0;
    const auto count = [&](const payfile::balance *, size_t n) { balances += n; };
    EXPECT_EQ(payfile::egyenlegek(in, opt, count).balances, 60000u);
    EXPECT_FALSE(in.is_open());
    balances = 0;
    const payfile::summary again = payfile::egyenlegek(in, opt, count);
    EXPECT_EQ(balances, 0u);
    EXPECT_EQ(again.failed.cause, payfile::failure::not_open);
  }
  payfile::input never;
  const payfile::summary sum =
      payfile::egyenlegek(never, {}, [](const payfile::balance *, size_t) { FAIL(); });
  EXPECT_EQ(sum.failed.cause, payfile::failure::not_open);
  EXPECT_EQ(payfile::describe(sum.failed), "the input is not open");
}

// --- a file that changes while it is read ------------------------------------------

// The seam makes the file seem to end at an offset, as a truncation between
// the open and the reads does.
struct shrunk {
  explicit shrunk(uint64_t at) { payfile_internal::end_reads_at(at); }
  shrunk(const shrunk &) = delete;
  shrunk &operator=(const shrunk &) = delete;
  ~shrunk() { payfile_internal::fail_reads_at(0, 0); }
};

TEST(Egyenlegek, AFileThatShrinksIsAFailureAtEveryThreadCount) {
  const std::string bytes = many_runs();
  tempfile f(bytes);
  const std::string all = bulk(f.path(), 1, 0).balances;
  for (uint64_t at : {uint64_t(0), uint64_t(4095), uint64_t(4096), uint64_t(bytes.size() / 2),
                      uint64_t(bytes.size() - 1)})
    for (unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE("ends at " + std::to_string(at) + ", " + std::to_string(jobs) + " threads");
      shrunk seam(at);
      const outcome o = bulk(f.path(), jobs, 4096);
      EXPECT_EQ(o.sum.failed.cause, payfile::failure::shrank);
      EXPECT_EQ(o.sum.failed.bytes, at);
      // The balances of the lines read before it, the last maybe cut short.
      EXPECT_LE(o.balances.size(), all.size());
      const size_t whole = o.balances.empty() ? 0 : o.balances.rfind('\n', o.balances.size() - 2);
      EXPECT_EQ(all.compare(0, whole, o.balances, 0, whole), 0);
      EXPECT_NE(payfile::describe(o.sum.failed).find("shrank while being read"), std::string::npos);
    }
}

#ifndef _WIN32
// A shrink that a range further on meets first, the ranges before it read
// whole before the cut, says where the file ends now, at every thread count:
// the file is cut short in the first callback, past lines already read.
TEST(Egyenlegek, AShrinkSaysWhereTheFileEndsNow) {
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " threads");
    tempfile f(many_runs());
    payfile::input in;
    ASSERT_EQ(in.open(f.path()), 0);
    const payfile::options opt = ranged(jobs);
    bool cut = false;
    const payfile::summary sum =
        payfile::egyenlegek(in, opt, [&](const payfile::balance *, size_t) {
          if (!cut)
            cut = ::truncate(f.path().c_str(), 1000) == 0;
        });
    ASSERT_TRUE(cut);
    EXPECT_EQ(sum.failed.cause, payfile::failure::shrank);
    EXPECT_EQ(sum.failed.bytes, 1000u);
    EXPECT_EQ(payfile::describe(sum.failed),
              "the file shrank while being read (it now ends at byte 1000)");
  }
}
#endif

// A file of one range is read to its end: its size at the open is a hint only,
// as a system's own files tell 0 (procfs) or a page (sysfs) for what they
// hold. Bytes appended after the open are read, and a cut is no failure.
TEST(Egyenlegek, AFileOfOneRangeIsReadToItsEnd) {
  const std::string head = "1 1 5\n1 2 6\n", more = "2 1 7\n";
  for (unsigned jobs : {1u, 2u, 0u, 64u}) {
    SCOPED_TRACE(std::to_string(jobs) + " threads");
    tempfile f(head);
    payfile::input in;
    ASSERT_EQ(in.open(f.path()), 0);
    {
      std::ofstream after(f.path(), std::ios::binary | std::ios::app);
      after << more;
    }
    payfile::options opt;
    opt.jobs = jobs;
    std::string text;
    payfile::summary sum =
        payfile::egyenlegek_text(in, opt, [&](const char *p, size_t n) { text.append(p, n); });
    EXPECT_EQ(text, "1 11\n2 7\n");
    EXPECT_FALSE(sum.failed);

    tempfile g(head + more);
    ASSERT_EQ(in.open(g.path()), 0);
    std::filesystem::resize_file(g.path(), head.size());
    text.clear();
    sum = payfile::egyenlegek_text(in, opt, [&](const char *p, size_t n) { text.append(p, n); });
    EXPECT_EQ(text, "1 11\n");
    EXPECT_FALSE(sum.failed);
  }
}

TEST(Egyenlegek, BytesAppendedAfterTheOpenAreNotRead) {
  const std::string bytes = many_runs();
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " threads");
    tempfile f(bytes);
    payfile::input in;
    ASSERT_EQ(in.open(f.path()), 0);
    {
      std::ofstream more(f.path(), std::ios::binary | std::ios::app);
      more << "99999 1 5\n99998 1 5\n";
    }
    const payfile::options opt = ranged(jobs);
    uint64_t balances = 0;
    const payfile::summary sum =
        payfile::egyenlegek(in, opt, [&](const payfile::balance *, size_t n) { balances += n; });
    EXPECT_EQ(balances, 60000u);
    EXPECT_FALSE(sum.failed);
  }
}

} // namespace

namespace {

// --- an input whose writer is slow: what is handed out before each wait ---------

// A source that gives one line a read and is never ready: the call waits before
// every read. At each wait, everything the lines so far have closed is out.
TEST(Egyenlegek, AWaitingInputHasEveryClosedRunAndFindingHandedOut) {
  const std::vector<std::string> lines = {"1 1 5\n", "2 1 7\n", "2 1 1 x\n", "3 1 9\n", "3 1 1\n"};
  // After each line: the balances out, and the findings told.
  const std::vector<std::string> balances = {"", "1 5\n", "1 5\n", "1 5\n2 8\n", "1 5\n2 8\n"};
  const std::vector<size_t> findings = {0, 0, 1, 1, 1};
  for (bool text : {true, false}) {
    SCOPED_TRACE(text ? "as text" : "as records");
    size_t next = 0;
    payfile::input in;
    ASSERT_EQ(in.open(
                  [&](char *p, size_t n, int &) {
                    if (next == lines.size())
                      return std::ptrdiff_t(0);
                    const std::string &l = lines[next++];
                    EXPECT_GE(n, l.size());
                    l.copy(p, l.size());
                    return static_cast<std::ptrdiff_t>(l.size());
                  },
                  [] { return false; }),
              0);
    EXPECT_FALSE(in.ready());
    std::string out;
    std::vector<payfile::finding> found;
    std::vector<std::string> seen_out;
    std::vector<size_t> seen_found;
    payfile::options opt;
    opt.findings = true;
    opt.waiting = [&] {
      seen_out.push_back(out);
      seen_found.push_back(found.size());
    };
    const auto tell = [&](const payfile::finding &f) { found.push_back(f); };
    if (text)
      payfile::egyenlegek_text(
          in, opt, [&](const char *p, size_t n) { out.append(p, n); }, tell);
    else
      payfile::egyenlegek(
          in, opt,
          [&](const payfile::balance *b, size_t n) {
            for (size_t i = 0; i < n; ++i)
              out += std::to_string(b[i].asz) + " " + std::to_string(b[i].egynl) + "\n";
          },
          tell);
    // A wait before each read after the first line: the last, which gives the end, too.
    EXPECT_EQ(seen_out, balances);
    EXPECT_EQ(seen_found, findings);
    EXPECT_EQ(out, "1 5\n2 8\n3 10\n");
  }
}

// The progress counter holds the bytes read, whatever the runs: one run that
// never closes is counted as it is read, and every byte of a file read by many
// threads once.
TEST(Egyenlegek, TheProgressCountsTheBytesRead) {
  std::string one_run;
  while (one_run.size() < (size_t(1) << 20))
    one_run += "7 1 5 7 -3\n";
  std::atomic<uint64_t> count{0};
  size_t at = 0, checked = 0;
  payfile::input in;
  ASSERT_EQ(in.open([&](char *p, size_t n, int &) {
    // Every byte given before this read has been counted, none more.
    EXPECT_EQ(count.load(), at);
    checked += at > 0 ? 1 : 0;
    const size_t k = std::min({n, size_t(10000), one_run.size() - at});
    one_run.copy(p, k, at);
    at += k;
    return static_cast<std::ptrdiff_t>(k);
  }),
            0);
  payfile::options opt;
  opt.progress = &count;
  uint64_t balances = 0;
  payfile::egyenlegek(in, opt, [&](const payfile::balance *, size_t n) { balances += n; });
  EXPECT_EQ(balances, 1u);
  EXPECT_EQ(count.load(), one_run.size());
  EXPECT_GT(checked, 100u);

  const std::string runs = many_runs();
  tempfile f(runs);
  for (unsigned jobs : {1u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(jobs) + " threads");
    payfile::input file;
    ASSERT_EQ(file.open(f.path()), 0);
    payfile::options o = ranged(jobs);
    std::atomic<uint64_t> c{0};
    o.progress = &c;
    payfile::egyenlegek(file, o, [](const payfile::balance *, size_t) {});
    EXPECT_EQ(c.load(), runs.size());
  }
}

} // namespace
