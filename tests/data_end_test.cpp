// The end of the data (an empty line, a CR LF empty line, a byte 26) at every
// position around the edges where a read ends: the read block, the decoders'
// output buffer, a member's text. Whatever the source (a file, a stream read
// forward, each compressed format, several members, pieces) and the threads,
// what follows is told: the data-ends finding, and balances of the lines
// before it only.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <egyenlegek.h>
#include <payfile/decode.h>
#include <payfile/members.h>
#include <payfile/piece.h>

#include "compressors.h"
#include "run.h"
#include "tempfile.h"

#ifndef PAYFILE_BLOCK
#define PAYFILE_BLOCK 262144
#endif

namespace {

const std::string tool = PROGRAM_BALANCES;

// The library's read block, which is also the decoders' output buffer.
constexpr std::size_t block = PAYFILE_BLOCK;
// The text of a BGZF block, as bgzip cuts it.
constexpr std::size_t bgzf_text = 65280;

// Lines of `n` bytes or more, with LFs up to `upto` bytes: runs of an Asz
// or two, amounts of varied widths. The last line is padded to end at `upto`.
std::string lines_upto(std::size_t upto) {
  std::string t;
  for (unsigned i = 0; t.size() + 24 < upto; ++i)
    t += std::to_string(i / 3) + " " + std::to_string(i % 97) + " " + std::to_string(i % 7) + "\n";
  // A last line of the width left, its amounts zeros.
  std::string last = std::to_string(1000000) + " 1";
  while (t.size() + last.size() + 1 < upto)
    last += " 0";
  last.resize(upto - t.size() - 1, '0');
  return t + last + "\n";
}

struct end_kind {
  const char *name;
  std::string mark; // the bytes that end the data, its last one at the position
};
const end_kind kinds[] = {
    {"an empty line", "\n"},
    {"a CR LF empty line", "\r\n"},
    {"a byte 26", "\x1a"},
};

// Text whose data ends with `mark`, the mark's last byte at `at`, followed by
// `rest`.
std::string ended_at(std::size_t at, const std::string &mark, const std::string &rest) {
  return lines_upto(at + 1 - mark.size()) + mark + rest;
}

// Every compressed file here is made at its format's fastest level: the tests
// make many of them, each of several read blocks.
constexpr int fast = 1;

// Two gzip members, the first one's text ending at `cut`.
std::string two_members(const std::string &text, std::size_t cut) {
  return gzip(text.substr(0, cut), fast) + gzip(text.substr(cut), fast);
}

std::string bgzf(const std::string &text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += bgzf_text)
    out += bgzf_block(text.substr(at, bgzf_text), fast);
  return out + bgzf_block("", fast);
}

// What a read gave: the balances as text, the data-ends finding's line (0
// for none) and whether it failed.
struct got {
  std::string out;
  std::uint64_t ended = 0;
  bool failed = false;
  std::string why; // the decoder's message
};

got scanned(payfile::input &in, unsigned jobs) {
  got r;
  payfile::options opt;
  opt.jobs = jobs;
  opt.findings = true;
  const payfile::summary s = payfile::egyenlegek_text(
      in, opt, [&r](const char *t, std::size_t n) { r.out.append(t, n); },
      [](const payfile::finding &) {});
  r.ended = s.ended.kind == payfile::finding::data_ends ? s.ended.line : 0;
  r.failed = static_cast<bool>(s.failed);
  return r;
}

// The text of `raw`, decoded as the tool decodes it, scanned as the tool
// scans it: a regular compressed file's members or frames on the threads.
got decoded_scan(payfile::input &raw, unsigned jobs) {
  payfile::decoded text;
  payfile::decode_options how;
  how.program = "balances";
  EXPECT_EQ(payfile::decode(raw, text, how), 0);
  got r;
  payfile::options opt;
  opt.jobs = jobs;
  opt.findings = true;
  const payfile::summary s = payfile::egyenlegek_text(
      text, opt, payfile::text_format(), [&r](const char *t, std::size_t n) { r.out.append(t, n); },
      [](const char *, std::size_t) {});
  r.ended = s.ended.kind == payfile::finding::data_ends ? s.ended.line : 0;
  r.failed = static_cast<bool>(s.failed);
  r.why = text.finish(payfile::failure());
  return r;
}

// The bytes as a file: the threads take its ranges, members or frames.
got from_file(const std::string &bytes, unsigned jobs) {
  tempfile f(bytes);
  payfile::input raw;
  EXPECT_EQ(raw.open(f.path()), 0);
  return decoded_scan(raw, jobs);
}

// The bytes read forward, `most` at a time, as from a pipe, Python's bytes
// or a file object's read().
got forward(const std::string &bytes, unsigned jobs, std::size_t most, bool decode_first = true) {
  payfile::input raw;
  std::size_t at = 0;
  raw.open([&](char *p, std::size_t n, int &) {
    const std::size_t k = std::min({n, most, bytes.size() - at});
    std::copy(bytes.data() + at, bytes.data() + at + k, p);
    at += k;
    return static_cast<std::ptrdiff_t>(k);
  });
  return decode_first ? decoded_scan(raw, jobs) : scanned(raw, jobs);
}

// The text in pieces cut at the line ends nearest `cuts`, joined.
got in_pieces(const std::string &text, const std::vector<std::size_t> &cuts) {
  payfile::options opt;
  opt.findings = true;
  std::vector<payfile::piece> pieces;
  std::size_t from = 0;
  for (std::size_t c : cuts) {
    while (c < text.size() && text[c - 1] != '\n')
      ++c;
    if (c <= from || c >= text.size())
      continue;
    pieces.push_back(payfile::scan_piece(text.data() + from, c - from, from == 0, opt));
    from = c;
  }
  pieces.push_back(payfile::scan_piece(text.data() + from, text.size() - from, from == 0, opt));
  got r;
  const payfile::summary s = payfile::join(
      pieces.data(), pieces.size(), opt, [&r](const payfile::balance *b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
          r.out += std::to_string(b[i].asz) + " " + std::to_string(b[i].egynl) + "\n";
      });
  r.ended = s.ended.kind == payfile::finding::data_ends ? s.ended.line : 0;
  r.failed = static_cast<bool>(s.failed);
  return r;
}

// A kind of source: the bytes it is made from the text, and how it is read.
struct source {
  const char *name;
  std::function<std::string(const std::string &text, std::size_t at)>
      pack;      // at: the mark's last byte
  bool seekable; // read as a file
};

std::string plain(const std::string &t, std::size_t) { return t; }
std::string bgzipped(const std::string &t, std::size_t) { return bgzf(t); }
// The member's text ends where the mark does, and a byte on either side.
std::string members_at(const std::string &t, std::size_t at) { return two_members(t, at + 1); }

std::vector<source> all_sources() {
  std::vector<source> all = {{"file", plain, true}};
  for (const format &f : made_formats(true))
    all.push_back(
        {f.name, [pack = f.pack](const std::string &t, std::size_t) { return pack(t); }, true});
  all.push_back({"bgzf", bgzipped, true});
  all.push_back({"two_members", members_at, true});
  return all;
}

const std::vector<source> sources = all_sources();

// The positions of the mark's last byte: -2 .. +2 around the last byte of
// each multiple of the read block, and of a BGZF block's text.
std::vector<std::size_t> positions() {
  std::vector<std::size_t> at;
  for (const std::size_t edge : {block, 2 * block, bgzf_text, 2 * bgzf_text})
    for (int d = -2; d <= 2; ++d)
      at.push_back(edge - 1 + static_cast<std::size_t>(static_cast<std::ptrdiff_t>(d)));
  return at;
}

const unsigned thread_counts[] = {1, 2, 0, 64};

// The lines after the end of the data: a few, or many blank ones first, past
// a read block, then one that is data.
const std::string after = "2 2 2\n3 3 3\r\n4 4 4\n";

// The balances of the lines before the end, its line number, for the text
// ended by `k` at `at`.
struct expected {
  std::string out;
  std::uint64_t line;
};
expected expect_for(std::size_t at, const end_kind &k) {
  const std::string before = lines_upto(at + 1 - k.mark.size());
  payfile::input in;
  std::size_t pos = 0;
  in.open([&](char *p, std::size_t n, int &) {
    const std::size_t m = std::min(n, before.size() - pos);
    std::copy(before.data() + pos, before.data() + pos + m, p);
    pos += m;
    return static_cast<std::ptrdiff_t>(m);
  });
  const got g = scanned(in, 1);
  EXPECT_EQ(g.ended, 0u);
  std::uint64_t lfs = 0;
  for (char c : before)
    lfs += c == '\n' ? 1 : 0;
  return {g.out, lfs + 1};
}

class DataEnd : public testing::TestWithParam<source> {};

INSTANTIATE_TEST_SUITE_P(Sources, DataEnd, testing::ValuesIn(sources),
                         [](const testing::TestParamInfo<source> &i) {
                           return std::string(i.param.name);
                         });

// Every position, every kind of end, every number of threads; the plain text
// besides read forward at once and a little at a time, and in pieces.
TEST_P(DataEnd, IsToldAtEveryBlockEdge) {
  const source &src = GetParam();
  for (const std::size_t at : positions()) {
    for (const end_kind &k : kinds) {
      SCOPED_TRACE(std::string(k.name) + " ending at byte " + std::to_string(at));
      const expected want = expect_for(at, k);
      const std::string text = ended_at(at, k.mark, after);
      const std::string bytes = src.pack(text, at);
      for (const unsigned jobs : thread_counts) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        const got g = from_file(bytes, jobs);
        EXPECT_EQ(g.ended, want.line);
        EXPECT_EQ(g.out, want.out);
        EXPECT_FALSE(g.failed);
        EXPECT_EQ(g.why, "");
      }
      // The same bytes read forward (a pipe, Python's bytes and file objects),
      // told their format or taken as text at once; a read may end at the mark.
      const bool plain = std::strcmp(src.name, "file") == 0;
      for (const bool decode_first : {true, false}) {
        if (!decode_first && !plain)
          continue;
        for (const std::size_t most : {std::size_t(1) << 30, std::size_t(4096), at + 1}) {
          for (const unsigned jobs : thread_counts) {
            if (most != at + 1 && jobs != 0)
              continue;
            SCOPED_TRACE("forward" + std::string(decode_first ? ", decoded" : "") + ", reads of " +
                         std::to_string(most) + ", jobs " + std::to_string(jobs));
            const got g = forward(bytes, jobs, most, decode_first);
            EXPECT_EQ(g.ended, want.line);
            EXPECT_EQ(g.out, want.out);
            EXPECT_EQ(g.why, "");
          }
        }
      }
      if (plain) {
        // Pieces cut at the mark, the block's edge and both.
        for (const std::vector<std::size_t> &cuts :
             std::vector<std::vector<std::size_t>>{{at + 1}, {block}, {at - 1, at + 1, at + 3}}) {
          SCOPED_TRACE("pieces cut at " + std::to_string(cuts[0]));
          const got g = in_pieces(text, cuts);
          EXPECT_EQ(g.ended, want.line);
          EXPECT_EQ(g.out, want.out);
          EXPECT_FALSE(g.failed);
        }
      }
    }
  }
}

// What follows decides: only CRs and LFs (past a read block too) are no
// data; a line after a read block of them is.
TEST_P(DataEnd, OnlyBlankLinesAfterItAreNoFinding) {
  const source &src = GetParam();
  const std::size_t at = block - 1;
  const struct {
    const char *name;
    std::string rest;
    bool told;
  } rows[] = {
      {"nothing", "", false},
      {"blank lines", "\n\r\n\n", false},
      {"a block and more of blank lines", std::string(block + 3, '\n'), false},
      {"a block of blank lines, then a line", std::string(block + 3, '\n') + "5 5 5\n", true},
      {"a byte 26, then a line",
       "\x1a"
       "5 5 5\n",
       true},
  };
  for (const auto &r : rows) {
    for (const end_kind &k : kinds) {
      SCOPED_TRACE(std::string(k.name) + ", then " + r.name);
      const expected want = expect_for(at, k);
      const std::string bytes = src.pack(ended_at(at, k.mark, r.rest), at);
      const bool told = r.told;
      for (const unsigned jobs : thread_counts) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        const got g = from_file(bytes, jobs);
        EXPECT_EQ(g.ended, told ? want.line : 0);
        EXPECT_EQ(g.out, want.out);
      }
      const got g = forward(bytes, 0, at + 1);
      EXPECT_EQ(g.ended, told ? want.line : 0) << "read forward";
      EXPECT_EQ(g.out, want.out) << "read forward";
    }
  }
}

// The tool: status 3 under --check=data-ends from the file and, where there
// is a shell, from a pipe, at the block's edges.
TEST_P(DataEnd, TheToolFailsTheCheck) {
  const source &src = GetParam();
  for (const std::size_t at : {block - 2, block - 1, block, 2 * block - 1}) {
    for (const end_kind &k : kinds) {
      SCOPED_TRACE(std::string(k.name) + " ending at byte " + std::to_string(at));
      tempfile f(src.pack(ended_at(at, k.mark, after), at));
      for (const char *jobs : {"-j1", "-j64"}) {
        SCOPED_TRACE(jobs);
        const outcome file = run({tool, jobs, "--check=data-ends", f.path()});
        EXPECT_EQ(file.status, 3) << file.err;
        EXPECT_NE(file.err.find("[data-ends]"), std::string::npos) << file.err;
#ifndef _WIN32
        const outcome piped =
            run({"/bin/sh", "-c",
                 "cat '" + f.path() + "' | '" + tool + "' " + jobs + " --check=data-ends"});
        EXPECT_EQ(piped.status, 3) << piped.err;
        EXPECT_EQ(piped.out, file.out);
        EXPECT_NE(piped.err.find("[data-ends]"), std::string::npos) << piped.err;
#endif
      }
    }
  }
}

} // namespace
