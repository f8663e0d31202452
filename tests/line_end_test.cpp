// The line rules wherever the reads, the ranges and the pieces cut a file: a CR
// that no LF follows stays in its line (a cr-line-end finding at its column),
// the CR of a CR LF belongs to the line end, and byte 26 ends the data. Each
// shape is put where a read block ends around its CR, in a short line and in
// one longer than a block, and taken in one thread, in ranges that end at the
// CR or right after it, as a stream read a few bytes at a time, and as pieces
// cut at each line end near it: every way gives the reference's balances and
// the findings the shape has.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <egyenlegek.h>
#include <payfile/input.h>
#include <payfile/piece.h>

#include "reference.h"
#include "tempfile.h"

#ifndef PAYFILE_BLOCK
#define PAYFILE_BLOCK 262144
#endif

namespace {

// The library's read block (the PAYFILE_BLOCK build setting).
constexpr std::size_t block = PAYFILE_BLOCK;

// A finding as "line:column kind", the CRs a cr-line-end finding counts after it.
struct told {
  std::uint64_t line, column;
  const char *kind;
  std::uint64_t crs; // cr-line-end only
};

std::string shown(std::uint64_t line, std::uint64_t column, const std::string &kind,
                  std::uint64_t crs) {
  std::string s = std::to_string(line) + ":" + std::to_string(column) + " " + kind;
  if (kind == "cr-line-end")
    s += " (" + std::to_string(crs) + " CR)";
  return s + "\n";
}

std::string shown(const std::vector<payfile::finding> &found, bool data_ends) {
  std::string s;
  for (const payfile::finding &f : found)
    if (data_ends || f.kind != payfile::finding::data_ends)
      s += shown(f.line, f.column, payfile::name_of(f.kind),
                 f.kind == payfile::finding::cr_line_end ? std::stoull(f.detail) : 0);
  return s;
}

struct shape {
  const char *name;
  std::string text;
  std::vector<told> found;
  // The CR that the reads, ranges and cuts are put around; npos for the first.
  std::size_t pivot = std::string::npos;
};

const shape shapes[] = {
    // A CR that no LF follows: it stays in the line.
    {"a CR ends the data", "1 2\r", {{1, 4, "cr-line-end", 1}}},
    {"a CR ends a Mac file", "1 1 10\r2 1 20\r", {{1, 7, "cr-line-end", 2}}},
    {"a lone CR inside a line", "1 2\r3 4\n5 6\n", {{1, 4, "cr-line-end", 1}}},
    {"a line of one CR at the end", "\r", {{1, 1, "few-numbers", 0}, {1, 1, "cr-line-end", 1}}},
    {"text and a CR at the end", "1 2 x\r", {{1, 5, "text-left", 0}, {1, 6, "cr-line-end", 1}}},
    // Byte 26 right after a CR: the data ends there, the CR stays in the line.
    {"a CR before byte 26 at the end", "1 2\r\x1a", {{1, 4, "cr-line-end", 1}}},
    {"a CR before byte 26, more after",
     "1 2\r\x1a\n3 4\n",
     {{1, 4, "cr-line-end", 1}, {1, 5, "data-ends", 0}}},
    // The CR of a CR LF belongs to the line end.
    {"CR LF", "1 2\r\n3 4\r\n", {}},
    {"CR CR LF holds one CR", "1 2\r\r\n3 4\n", {{1, 4, "cr-line-end", 1}}},
    {"an empty CR LF line ends the data", "1 2\r\n\r\n3 4\n", {{2, 1, "data-ends", 0}}, 5},
};

// Where the shape's pivot is put: `before` bytes of lines of their own come
// first, and the shape's first line starts with `blanks` blanks (a line longer
// than a block, when they are many: it is read in segments).
struct place {
  const char *name;
  std::size_t before, blanks;
};

// A place that puts the shape's pivot at `offset` of the file (at the start
// when the offset is smaller than the pivot's, for a build with tiny blocks).
place short_at(const char *name, std::size_t offset, std::size_t cr) {
  return {name, offset > cr + 3 ? offset - cr : 0, 0};
}
place long_at(const char *name, std::size_t offset, std::size_t cr) {
  return {name, 0, offset > cr ? offset - cr : 0};
}

// Lines "8 8" (clean, of Asz 8 and no amount) of `n` bytes in all, 0 or at least 4.
std::string lines_of(std::size_t n, std::uint64_t &count) {
  std::string s;
  count = 0;
  while (n > 0) {
    const std::size_t k = n >= 68 ? 64 : n;
    s += "8 8" + std::string(k - 4, ' ') + "\n";
    n -= k;
    ++count;
  }
  return s;
}

// The reference's balances, as the bulk enumeration hands them out.
std::string reference_balances(const std::string &bytes) {
  reference::enumerator e(bytes);
  std::string s;
  const std::vector<std::string> all = reference::lines(bytes);
  if (all.empty() || all[0].empty())
    return s;
  for (e.First();; e.Next()) {
    s += std::to_string(e.Current().asz) + " " + std::to_string(e.Current().egynl) + "\n";
    if (e.End())
      break;
  }
  return s;
}

struct outcome {
  std::string balances, found;
};

std::string shown(const std::vector<payfile::balance> &v) {
  std::string s;
  for (const payfile::balance &b : v)
    s += std::to_string(b.asz) + " " + std::to_string(b.egynl) + "\n";
  return s;
}

payfile::options options_of(unsigned jobs, std::size_t range) {
  payfile::options opt;
  opt.jobs = jobs;
  opt.range = range;
  opt.findings = true;
  return opt;
}

outcome run(payfile::input &in, const payfile::options &opt, bool data_ends) {
  std::vector<payfile::balance> v;
  std::vector<payfile::finding> found;
  const payfile::summary sum = payfile::egyenlegek(
      in, opt, [&](const payfile::balance *b, std::size_t n) { v.insert(v.end(), b, b + n); },
      [&](const payfile::finding &f) { found.push_back(f); });
  EXPECT_FALSE(sum.failed) << payfile::describe(sum.failed);
  return {shown(v), shown(found, data_ends)};
}

outcome of_file(const std::string &path, unsigned jobs, std::size_t range) {
  payfile::input in;
  EXPECT_EQ(in.open(path), 0);
  return run(in, options_of(jobs, range), true);
}

// The bytes as a stream, at most `most` bytes a read. What a stream tells of
// the data's end depends on what the reads brought with it (a stream is never
// read past it), so its data-ends findings are left out.
outcome of_stream(const std::string &bytes, std::size_t most) {
  payfile::input in;
  std::size_t at = 0;
  EXPECT_EQ(in.open([&bytes, &at, most](char *p, std::size_t room, int &) {
    const std::size_t k = std::min({room, most, bytes.size() - at});
    std::memcpy(p, bytes.data() + at, k);
    at += k;
    return static_cast<std::ptrdiff_t>(k);
  }),
            0);
  return run(in, options_of(1, 0), false);
}

// The pieces of `bytes` cut at `cut`, joined.
outcome of_pieces(const std::string &bytes, std::size_t cut) {
  payfile::options opt = options_of(1, 0);
  const payfile::piece pieces[] = {
      payfile::scan_piece(bytes.data(), cut, true, opt),
      payfile::scan_piece(bytes.data() + cut, bytes.size() - cut, cut == 0, opt)};
  std::vector<payfile::balance> v;
  std::vector<payfile::finding> found;
  const payfile::summary sum = payfile::join(
      pieces, 2, opt,
      [&](const payfile::balance *b, std::size_t n) { v.insert(v.end(), b, b + n); },
      [&](const payfile::finding &f) { found.push_back(f); });
  EXPECT_FALSE(sum.failed) << payfile::describe(sum.failed);
  return {shown(v), shown(found, true)};
}

// Whether a piece may end at `at`: after an LF or inside a CR LF.
bool line_end_at(const std::string &b, std::size_t at) {
  return at == 0 || at == b.size() || b[at - 1] == '\n' || (b[at - 1] == '\r' && b[at] == '\n');
}

TEST(LineEnds, EveryReadRangeAndCutKeepsTheLineRules) {
  for (const shape &s : shapes) {
    SCOPED_TRACE(s.name);
    const std::size_t cr = s.pivot != std::string::npos ? s.pivot : s.text.find('\r');
    ASSERT_EQ(s.text.at(cr), '\r');
    const place places[] = {
        {"at the start", 0, 0},
        {"after a line", 4, 0},
        short_at("a block ends two bytes after the CR", block - 2, cr),
        short_at("a block ends right after the CR", block - 1, cr),
        short_at("a block starts with the CR", block, cr),
        // A line that fills the block, or is longer and read in segments.
        long_at("a line of blanks, a block ends two bytes after the CR", block - 2, cr),
        long_at("a line of blanks, a block ends right after the CR", block - 1, cr),
        long_at("a line of blanks, a block starts with the CR", block, cr),
        long_at("a line of blanks, its second block ends right after the CR", 2 * block - 1, cr),
    };
    for (const place &at : places) {
      SCOPED_TRACE(at.name);
      std::uint64_t lines = 0;
      const std::string bytes = lines_of(at.before, lines) + std::string(at.blanks, ' ') + s.text;
      const std::size_t offset = at.before + at.blanks + cr;
      ASSERT_EQ(bytes[offset], '\r');
      // The blanks move the columns of the first line's bytes; few-numbers is
      // of a whole line, at column 1. A stream is held to all but data-ends.
      std::string want, want_of_stream;
      for (const told &t : s.found) {
        const bool moves = t.line == 1 && std::strcmp(t.kind, "few-numbers") != 0;
        const std::string one =
            shown(lines + t.line, t.column + (moves ? at.blanks : 0), t.kind, t.crs);
        want += one;
        if (std::strcmp(t.kind, "data-ends") != 0)
          want_of_stream += one;
      }
      const std::string balances = reference_balances(bytes);
      tempfile f(bytes);

      struct way {
        std::string name;
        outcome got;
        bool data_ends;
      };
      std::vector<way> ways = {
          {"one thread", of_file(f.path(), 1, 0), true},
          // A range ends right before the CR, and one right after it.
          {"2 threads, a range ends before the CR",
           of_file(f.path(), 2, std::max<std::size_t>(offset, 1)), true},
          {"3 threads, a range ends after the CR", of_file(f.path(), 3, offset + 1), true},
          {"8 threads, ranges of 4093", of_file(f.path(), 8, 4093), true},
          {"a stream", of_stream(bytes, SIZE_MAX), false},
      };
      if (bytes.size() < 64) {
        ways.push_back({"8 threads, ranges of 1", of_file(f.path(), 8, 1), true});
        for (const std::size_t most :
             {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(5)})
          ways.push_back(
              {"a stream of reads of " + std::to_string(most), of_stream(bytes, most), false});
      }
      for (std::size_t cut = offset > 2 ? offset - 2 : 0; cut <= offset + 3; ++cut)
        if (cut <= bytes.size() && line_end_at(bytes, cut))
          ways.push_back({"pieces cut at " + std::to_string(cut), of_pieces(bytes, cut), true});

      for (const way &w : ways) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(w.got.balances, balances);
        EXPECT_EQ(w.got.found, w.data_ends ? want : want_of_stream);
      }
    }
  }
}

} // namespace
