// Compressed files of several members or frames, taken member by member on
// threads (payfile/members.h): bgzip's blocks, pzstd's frames, and gzip and
// zstd files put one after another, cut between members anywhere in a line.
// At every number of threads they give what one thread gives and what the
// decompressed text gives; cut, changed and padded they fail as one thread
// fails, through the library and the tool.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <egyenlegek.h>
#include <payfile/decode.h>
#include <payfile/members.h>

#include "compressors.h"
#include "run.h"
#include "tempfile.h"

namespace {

const std::string tool = PROGRAM_BALANCES;

#ifdef TOOL_READS_ZSTD
// A skippable frame that tells the next frame's size, then the frame, as
// pzstd writes them.
std::string pzstd_frame(const std::string &text) {
  const std::string f = zstd(text);
  return le(0x184D2A50, 4) + le(4, 4) + le(f.size(), 4) + f;
}
#endif

// The text cut at `cuts` (offsets, in order), each piece packed by `pack`.
std::string packed(const std::string &text, const std::vector<std::size_t> &cuts,
                   std::string (*pack)(const std::string &)) {
  std::string out;
  std::size_t from = 0;
  for (const std::size_t at : cuts) {
    out += pack(text.substr(from, at - from));
    from = at;
  }
  return out + pack(text.substr(from));
}

// Cuts in `text`: every `step` bytes, and besides inside each of the first
// few CR LFs, right after LFs, twice in a row (a member of no text), and
// inside the long lines, so that members hold no LF at all.
std::vector<std::size_t> cuts_of(const std::string &t, std::size_t step) {
  std::vector<std::size_t> at;
  for (std::size_t i = step; i < t.size(); i += step)
    at.push_back(i);
  int crlf = 0, lf = 0, twice = 0;
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i - 1] == '\r' && t[i] == '\n' && crlf++ < 20)
      at.push_back(i);
    if (t[i - 1] == '\n' && i % 97 == 0 && lf++ < 20)
      at.push_back(i);
    if (t[i - 1] == '\n' && i % 89 == 0 && twice++ < 5) {
      at.push_back(i);
      at.push_back(i);
    }
  }
  for (std::size_t i = 0, start = 0; i < t.size(); ++i)
    if (t[i] == '\n') {
      if (i - start > 4000)
        for (std::size_t c = start + 1000; c < i; c += 1000)
          at.push_back(c);
      start = i + 1;
    }
  std::sort(at.begin(), at.end());
  return at;
}

std::string bgzf(const std::string &text) {
  std::vector<std::size_t> at;
  for (std::size_t i = 65280; i < text.size(); i += 65280)
    at.push_back(i);
  return packed(text, at, bgzf_block) + bgzf_block("");
}

// What a reader gave: the balances, the failure's message, the threads.
struct got {
  std::string out, why;
  unsigned jobs = 0;
  bool operator==(const got &o) const { return out == o.out && why == o.why; }
};

void PrintTo(const got &g, std::ostream *os) {
  *os << g.out.size() << " bytes of balances, then \"" << g.why << "\"";
}

// Through the library's calls for a decoded input, as the tool reads a file.
got by_library(const std::string &path, unsigned jobs, std::size_t range) {
  got r;
  payfile::input raw;
  EXPECT_EQ(raw.open(path), 0);
  payfile::decoded in;
  payfile::decode_options how;
  how.program = "balances";
  EXPECT_EQ(payfile::decode(raw, in, how), 0);
  payfile::options opt;
  opt.jobs = jobs;
  opt.range = range;
  payfile::text_format plain;
  const payfile::summary s = payfile::egyenlegek_text(
      in, opt, plain, [&r](const char *t, std::size_t n) { r.out.append(t, n); });
  r.why = in.finish(s.failed);
  r.jobs = s.jobs;
  return r;
}

// Through the library's call for records and findings: the balances as
// text, then each finding's line, column and kind (the two handed out in
// batches, each in file order).
std::string records_of(const std::string &path, unsigned jobs, std::size_t range) {
  payfile::input raw;
  EXPECT_EQ(raw.open(path), 0);
  payfile::decoded in;
  EXPECT_EQ(payfile::decode(raw, in), 0);
  payfile::options opt;
  opt.jobs = jobs;
  opt.range = range;
  opt.findings = true;
  std::string out, told;
  const payfile::summary s = payfile::egyenlegek(
      in, opt,
      [&out](const payfile::balance *b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
          out += std::to_string(b[i].asz) + " " + std::to_string(b[i].egynl) + "\n";
      },
      [&told](const payfile::finding &f) {
        told += std::to_string(f.line) + ":" + std::to_string(f.column) + " " +
                payfile::name_of(f.kind) + "\n";
      });
  return out + told + in.finish(s.failed);
}

// The plain text's balances.
std::string balances_of(const std::string &text) {
  tempfile f(text);
  return by_library(f.path(), 1, 0).out;
}

struct shape {
  const char *name;
  std::function<std::string(const std::string &)> make;
};

// The shapes of several members: bgzip's, gzip files one after another,
// cut at every kind of place, and pzstd's and zstd files so.
std::vector<shape> shapes(std::size_t step) {
  std::vector<shape> all = {
      {"bgzip", bgzf},
      {"gzip members", [step](const std::string &t) { return packed(t, cuts_of(t, step), gzip); }},
  };
#ifdef TOOL_READS_ZSTD
  all.push_back({"pzstd", [](const std::string &t) {
                   std::vector<std::size_t> at;
                   for (std::size_t i = 100000; i < t.size(); i += 100000)
                     at.push_back(i);
                   return packed(t, at, pzstd_frame);
                 }});
  all.push_back(
      {"zstd frames", [step](const std::string &t) { return packed(t, cuts_of(t, step), zstd); }});
#endif
  return all;
}

// Through the library: the decompressed text's balances at every number of
// threads, stretches of a member each and of the default size, the threads
// used.
TEST(Members, EveryThreadGivesTheBalancesOfTheText) {
  // Findings too: a few lines with text that is not a number.
  std::string text = payments(30000, 3, true);
  for (std::size_t at = 1000; at < text.size(); at += 20011)
    text.insert(text.find('\n', at), " x");
  const std::string want = balances_of(text);
  tempfile plain(text);
  const std::string found = records_of(plain.path(), 1, 0);
  for (const shape &s : shapes(7919)) {
    SCOPED_TRACE(s.name);
    tempfile f(s.make(text));
    for (const unsigned jobs : {1u, 2u, 0u, 64u})
      for (const std::size_t range : {std::size_t(1), std::size_t(0)}) {
        SCOPED_TRACE("-j " + std::to_string(jobs) + ", stretches of " + std::to_string(range));
        const got g = by_library(f.path(), jobs, range);
        EXPECT_EQ(g.out, want);
        EXPECT_EQ(g.why, "");
        EXPECT_EQ(records_of(f.path(), jobs, range), found);
        if (jobs > 1 && range == 1) {
          EXPECT_GT(g.jobs, 1u) << "taken member by member";
        }
      }
  }
}

// Through the tool: what -j 1 writes and its status, exactly, the findings
// listed, at every number of threads.
void expect_as_one_thread(const std::string &bytes) {
  tempfile f(bytes);
  const outcome one = run({tool, "--check", "-j1", f.path()});
  for (const char *jobs : {"-j2", "-j0", "-j64"}) {
    SCOPED_TRACE(jobs);
    const outcome o = run({tool, "--check", jobs, f.path()});
    EXPECT_EQ(o.status, one.status);
    EXPECT_EQ(o.out, one.out);
    EXPECT_EQ(o.err, one.err);
  }
  SCOPED_TRACE("the library, a member a stretch, -j 3");
  EXPECT_EQ(by_library(f.path(), 3, 1), by_library(f.path(), 1, 0));
}

TEST(Members, TheToolWritesWhatOneThreadWrites) {
  // Large enough for stretches of the tool's default size.
  const std::string text = payments(60000, 5, true);
  for (const shape &s : shapes(50021)) {
    SCOPED_TRACE(s.name);
    const std::string bytes = s.make(text);
    expect_as_one_thread(bytes);
    tempfile f(bytes);
    const outcome o = run({tool, "-q", f.path()});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, lines(balances_of(text)));
  }
}

// Cut, changed in a bit, padded, followed by bytes that are not the format's:
// as one thread, the balances before the failure and its message. A block
// size changed in bgzip's extra field is a wrong guess of where a member ends,
// which loses nothing.
TEST(Members, FailuresAreOneThreadsFailures) {
  const std::string text = payments(20000, 9, true);
  for (const shape &s : shapes(30011)) {
    SCOPED_TRACE(s.name);
    const std::string whole = s.make(text);
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::size_t cut : {whole.size() / 3, whole.size() / 2, whole.size() - 9})
      rows.push_back({"cut at " + std::to_string(cut), whole.substr(0, cut)});
    std::mt19937 r(17);
    for (int i = 0; i < 4; ++i) {
      std::string bad = whole;
      const std::size_t at = whole.size() / 8 + r() % (whole.size() * 3 / 4);
      bad[at] = static_cast<char>(bad[at] ^ (1 << (r() % 8)));
      rows.push_back({"bit flipped at " + std::to_string(at), bad});
    }
    rows.push_back({"zero padding", whole + std::string(700, '\0')});
    rows.push_back({"bytes after the end", whole + "pay"});
    if (std::strcmp(s.name, "bgzip") == 0) {
      std::string bad = whole;
      bad[16] = static_cast<char>(bad[16] ^ 0x40);
      rows.push_back({"a block size changed", bad});
    }
    for (const auto &row : rows) {
      SCOPED_TRACE(row.first);
      expect_as_one_thread(row.second);
    }
  }
}

// A gzip member stored inside another member's text (as a payment file that
// holds one's bytes would be, stored) is a member's header that the search
// finds and that decodes: a wrong guess, which the member before, ending
// past it, overrules. Several of them, so that stretches start at them.
TEST(Members, AMemberInsideAMemberIsNoMember) {
  const std::string inner = gzip("9 9 9\n");
  std::string text;
  for (int i = 0; i < 8; ++i)
    text += payments(3000, 20 + static_cast<unsigned>(i), true) + inner + "\n";
  const std::string outer =
      gzip(text.substr(0, text.size() / 2), 0) + gzip(text.substr(text.size() / 2));
  ASSERT_NE(outer.find(inner), std::string::npos) << "stored as it is";
  tempfile plain(text);
  const got want = by_library(plain.path(), 1, 0);
  tempfile f(outer);
  for (const unsigned jobs : {2u, 64u}) {
    SCOPED_TRACE(jobs);
    const got g = by_library(f.path(), jobs, 1);
    EXPECT_EQ(g, want);
    EXPECT_GT(g.jobs, 1u) << "taken member by member";
  }
  expect_as_one_thread(outer);
}

// The data ends at an empty line or a byte 26 in a member: the later members
// give no balances but are decoded and checked, a fault in them told.
TEST(Members, TheMembersAfterTheDataAreChecked) {
  const std::string text = payments(20000, 13, true);
  const std::size_t mid = text.find('\n', text.size() / 2) + 1;
  for (const std::string &end : {std::string("\n"), std::string("\r\n"), std::string("7 1 2\x1a")})
    for (const shape &s : shapes(30011)) {
      SCOPED_TRACE(s.name + (" ended by " + std::to_string(end.size()) + " bytes"));
      const std::string ended = text.substr(0, mid) + end + text.substr(mid);
      const std::string whole = s.make(ended);
      std::string bad = whole;
      bad[whole.size() - 30] = static_cast<char>(bad[whole.size() - 30] ^ 4);
      expect_as_one_thread(whole);
      expect_as_one_thread(bad);
      tempfile f(bad);
      EXPECT_EQ(run({tool, "-q", f.path()}).status, 1) << "the fault past the end is told";
    }
}

} // namespace
