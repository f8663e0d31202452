// Balances whose exact sums leave the int range: the int balance wraps as
// always, a sum-wraps finding tells it, and the wide balance holds the exact
// sum; the same at every kernel level, thread count and range size, and for
// pieces cut anywhere and joined, against a model that sums in 64 bits.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <egyenlegek.h>
#include <payfile/piece.h>

#include "tempfile.h"

namespace {

// A run as the model sees it: its Asz, exact sum, first line and records.
struct model_run {
  int asz;
  std::int64_t sum;
  std::uint64_t line, records;
};

// The runs of a file of clean lines ("asz ho amount..." each, LF ends).
std::vector<model_run> model(const std::string &bytes) {
  std::vector<model_run> runs;
  std::uint64_t line = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t lf = bytes.find('\n', at);
    const std::string text = bytes.substr(at, lf - at);
    at = lf + 1;
    ++line;
    std::vector<std::int64_t> n;
    for (std::size_t p = 0; p < text.size();) {
      std::size_t used = 0;
      n.push_back(std::stoll(text.substr(p), &used));
      p += used;
    }
    std::int64_t sum = 0;
    for (std::size_t i = 2; i < n.size(); ++i)
      sum += n[i];
    const int asz = static_cast<int>(n[0]);
    if (!runs.empty() && runs.back().asz == asz) {
      runs.back().sum += sum;
      ++runs.back().records;
    } else {
      runs.push_back({asz, sum, line, 1});
    }
  }
  return runs;
}

bool wraps(std::int64_t s) { return s < INT32_MIN || s > INT32_MAX; }

std::int32_t wrapped(std::int64_t s) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(s));
}

std::string detail(const model_run &r, bool wide) {
  return "the balance of Asz " + std::to_string(r.asz) + " (" + std::to_string(r.records) +
         (r.records == 1 ? " record" : " records") + " from this line) is " +
         std::to_string(r.sum) +
         (wide ? ", outside the int range: as an int it wraps to "
               : ", outside the int range: it is shown wrapped, as ") +
         std::to_string(wrapped(r.sum));
}

// What the model expects of every way of taking the file.
struct expected {
  std::string balances, wide, found, found_wide;
  std::uint64_t wrapping = 0;
};

expected expect(const std::string &bytes) {
  expected e;
  for (const model_run &r : model(bytes)) {
    e.balances += std::to_string(r.asz) + " " + std::to_string(wrapped(r.sum)) + "\n";
    e.wide += std::to_string(r.asz) + " " + std::to_string(r.sum) + "\n";
    if (wraps(r.sum)) {
      ++e.wrapping;
      e.found += std::to_string(r.line) + ": " + detail(r, false) + "\n";
      e.found_wide += std::to_string(r.line) + ": " + detail(r, true) + "\n";
    }
  }
  return e;
}

std::string shown(const payfile::finding &f) {
  EXPECT_EQ(f.kind, payfile::finding::sum_wraps);
  EXPECT_EQ(f.column, 1u);
  return std::to_string(f.line) + ": " + f.detail + "\n";
}

// The finding as egyenlegek_text's format makes it: ": detail\n" after the line.
void rest(const payfile::finding &f, std::string &out) { out += ": " + f.detail + "\n"; }

// Every entry point on `path` under `opt` gives what the model expects.
void agrees(const std::string &path, payfile::options opt, const expected &e) {
  std::string balances, wide, found, found_wide, text, text_wide, text_found;
  opt.findings = true;
  {
    payfile::input in;
    ASSERT_EQ(in.open(path), 0);
    const payfile::summary s = payfile::egyenlegek(
        in, opt,
        [&](const payfile::balance *b, std::size_t n) {
          for (std::size_t i = 0; i < n; ++i)
            balances += std::to_string(b[i].asz) + " " + std::to_string(b[i].egynl) + "\n";
        },
        [&](const payfile::finding &f) { found += shown(f); });
    EXPECT_EQ(s.findings, e.wrapping);
    EXPECT_EQ(s.kinds, e.wrapping > 0 ? 1u << payfile::finding::sum_wraps : 0u);
    EXPECT_FALSE(s.failed);
  }
  {
    payfile::input in;
    ASSERT_EQ(in.open(path), 0);
    payfile::egyenlegek_wide(
        in, opt,
        [&](const payfile::wide_balance *b, std::size_t n) {
          for (std::size_t i = 0; i < n; ++i)
            wide += std::to_string(b[i].asz) + " " + std::to_string(b[i].egynl) + "\n";
        },
        [&](const payfile::finding &f) { found_wide += shown(f); });
  }
  payfile::text_format form;
  form.finding_rest = rest;
  for (const bool exact : {false, true}) {
    payfile::input in;
    ASSERT_EQ(in.open(path), 0);
    opt.wide = exact;
    std::string &to = exact ? text_wide : text;
    std::string findings;
    payfile::egyenlegek_text(
        in, opt, form, [&](const char *p, std::size_t n) { to.append(p, n); },
        [&](const char *p, std::size_t n) { findings.append(p, n); });
    EXPECT_EQ(findings, exact ? e.found_wide : e.found) << "as text, wide " << exact;
  }
  EXPECT_EQ(balances, e.balances);
  EXPECT_EQ(text, e.balances);
  EXPECT_EQ(wide, e.wide);
  EXPECT_EQ(text_wide, e.wide);
  EXPECT_EQ(found, e.found);
  EXPECT_EQ(found_wide, e.found_wide);
}

// --- small files, at every threads and range size -------------------------------------

struct file_case {
  const char *name;
  std::string bytes;
};

const file_case small_files[] = {
    {"one past each bound", "1 1 2147483647 1\n2 1 -2147483648 -1\n"},
    {"each bound exactly", "1 1 2147483647\n2 1 -2147483648\n3 1 2147483646 1\n"},
    {"over and back within the run", "1 1 2147483647\n1 1 1\n1 1 -1\n"},
    {"across records", "5 1 2147483647\n5 1 1\n5 1 2147483647\n6 1 1\n"},
    {"twice around to zero", "9 9 2147483647 2147483647 1\n9 9 1\n"},
    {"a long run below the bound",
     [] {
       std::string s;
       for (int i = 0; i < 300; ++i)
         s += "4 1 7158278\n"; // 300 * 7158278 = 2147483400
       return s;
     }()},
    {"a long run one past the bound",
     [] {
       std::string s;
       for (int i = 0; i < 300; ++i)
         s += "4 1 7158278\n";
       return s + "4 1 248\n7 7\n";
     }()},
    {"the last run wraps", "1 1 5\n2 2 -2147483648 -2147483648\n"},
};

TEST(Wraps, SmallFilesAtEveryCut) {
  for (const file_case &c : small_files) {
    SCOPED_TRACE(c.name);
    tempfile f(c.bytes);
    const expected e = expect(c.bytes);
    for (unsigned jobs : {1u, 3u})
      for (std::size_t range : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(64)}) {
        SCOPED_TRACE(std::to_string(jobs) + " threads, ranges of " + std::to_string(range));
        payfile::options opt;
        opt.jobs = jobs;
        opt.range = range;
        agrees(f.path(), opt, e);
      }
  }
}

// --- a generated file at every level --------------------------------------------------

// 300,000 clean lines in runs of 1 to 6 records, most far from the bounds;
// now and then a run of large amounts of one sign that goes past a bound, or
// comes just to it, over a few lines or a few hundred.
std::string generated() {
  std::mt19937 rng(38);
  const auto in = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  std::string s;
  int lines = 0, asz = 0;
  while (lines < 300000) {
    asz = (asz + in(1, 5)) % 40;
    const int shape = in(0, 99);
    if (shape < 3) {
      // Past a bound: 2 to 30 lines of up to 8 amounts of 8 digits, one sign.
      const char *sign = in(0, 1) != 0 ? "-" : "";
      for (int k = in(2, 30); k > 0; --k, ++lines) {
        s += std::to_string(asz) + " 1";
        for (int n = in(1, 8); n > 0; --n)
          s += " " + std::string(sign) + std::to_string(in(90000000, 99999999));
        s += "\n";
      }
    } else if (shape < 4) {
      // Right to the bound over many lines: never past it.
      std::int64_t left = in(0, 1) != 0 ? INT32_MAX : INT32_MIN;
      while (left != 0) {
        const std::int64_t step = left > 0 ? std::min<std::int64_t>(left, in(1, 9999999))
                                           : std::max<std::int64_t>(left, -in(1, 9999999));
        s += std::to_string(asz) + " 2 " + std::to_string(step) + "\n";
        left -= step;
        ++lines;
      }
    } else {
      for (int k = in(1, 6); k > 0; --k, ++lines) {
        s += std::to_string(asz) + " " + std::to_string(in(1, 12));
        for (int n = in(0, 8); n > 0; --n)
          s += " " + std::to_string(in(-9999999, 9999999));
        s += "\n";
      }
    }
  }
  return s;
}

TEST(Wraps, AGeneratedFileAtEveryLevelAndThreadCount) {
  const std::string bytes = generated();
  tempfile f(bytes);
  const expected e = expect(bytes);
  ASSERT_GT(e.wrapping, 500u);
  for (const char *level : payfile::kernel_levels())
    for (unsigned jobs : {1u, 4u, 64u}) {
      SCOPED_TRACE(std::string(level) + ", " + std::to_string(jobs) + " threads");
      payfile::options opt;
      opt.kernel = level;
      opt.jobs = jobs;
      // Ranges small enough that 64 threads each take some.
      opt.range = jobs == 1 ? 0 : 65536;
      agrees(f.path(), opt, e);
    }
}

// --- pieces ---------------------------------------------------------------------------

TEST(Wraps, PiecesCutAnywhereJoinToTheFindings) {
  std::string bytes;
  for (int i = 0; i < 400; ++i)
    bytes += std::to_string(i / 3) + " 1 1000000000 " + (i % 7 == 0 ? "-5" : "400000000") + "\n";
  const expected e = expect(bytes);
  ASSERT_GT(e.wrapping, 50u);
  std::mt19937 rng(5);
  payfile::options opt;
  opt.findings = true;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<payfile::piece> pieces;
    for (std::size_t at = 0; at < bytes.size();) {
      std::size_t end = std::min(bytes.size(), at + 1 + rng() % 200);
      while (end < bytes.size() && bytes[end - 1] != '\n')
        ++end;
      payfile::piece p = payfile::scan_piece(bytes.data() + at, end - at, at == 0, opt);
      // Through bytes too, as pieces cross processes.
      payfile::piece back;
      ASSERT_TRUE(
          payfile::from_bytes(payfile::to_bytes(p).data(), payfile::to_bytes(p).size(), back));
      pieces.push_back(std::move(back));
      at = end;
    }
    std::string balances, found;
    const payfile::summary s = payfile::join(
        pieces.data(), pieces.size(), opt,
        [&](const payfile::balance *b, std::size_t n) {
          for (std::size_t i = 0; i < n; ++i)
            balances += std::to_string(b[i].asz) + " " + std::to_string(b[i].egynl) + "\n";
        },
        [&](const payfile::finding &f) { found += shown(f); });
    EXPECT_EQ(balances, e.balances);
    EXPECT_EQ(found, e.found);
    EXPECT_EQ(s.findings, e.wrapping);
  }
}

} // namespace
