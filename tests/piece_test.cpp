// Pieces of a file (payfile/piece.h): scanned apart and joined in file order
// they give what egyenlegek gives for the whole file, at every cut of small
// files into two and three pieces, and a cut that is not at a line end is
// refused; a piece as bytes reads back the same, and other bytes are refused.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <egyenlegek.h>
#include <payfile/piece.h>

#include "tempfile.h"

namespace {

using namespace std::string_literals;

// Everything a run hands out, as text: the balances, the findings with their
// lines, and the summary's fields but the threads.
std::string shown(const std::vector<payfile::balance> &balances,
                  const std::vector<payfile::finding> &found, const payfile::summary &s) {
  std::string t;
  for (const payfile::balance &b : balances)
    t += std::to_string(b.asz) + " " + std::to_string(b.egynl) + "\n";
  for (const payfile::finding &f : found)
    t += std::to_string(f.line) + ":" + std::to_string(f.column) + " " + payfile::name_of(f.kind) +
         " " + f.detail + "\n";
  t += "records " + std::to_string(s.records) + ", balances " + std::to_string(s.balances) +
       ", findings " + std::to_string(s.findings) + " on " + std::to_string(s.lines) +
       " lines from " + std::to_string(s.first) + ", kinds " + std::to_string(s.kinds) +
       ", failed " + payfile::describe(s.failed) + ", ended " + std::to_string(s.ended.line) + ":" +
       std::to_string(s.ended.column) + " " + s.ended.detail + "\n";
  return t;
}

payfile::options with_findings(bool findings) {
  payfile::options opt;
  opt.jobs = 1;
  opt.findings = findings;
  return opt;
}

std::string whole(const std::string &bytes, bool findings) {
  tempfile file(bytes);
  payfile::input in;
  EXPECT_EQ(in.open(file.path()), 0);
  std::vector<payfile::balance> balances;
  std::vector<payfile::finding> found;
  const payfile::summary s = payfile::egyenlegek(
      in, with_findings(findings),
      [&](const payfile::balance *b, size_t n) { balances.insert(balances.end(), b, b + n); },
      [&](const payfile::finding &f) { found.push_back(f); });
  return shown(balances, found, s);
}

// The pieces of `bytes` cut at `cuts` (ascending), each scanned on its own,
// taken through their bytes when `as_bytes`.
std::vector<payfile::piece> cut(const std::string &bytes, const std::vector<size_t> &cuts,
                                bool findings, bool as_bytes) {
  std::vector<payfile::piece> pieces;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    payfile::piece p =
        payfile::scan_piece(bytes.data() + from, to - from, from == 0, with_findings(findings));
    if (as_bytes) {
      const std::string b = payfile::to_bytes(p);
      payfile::piece back;
      EXPECT_TRUE(payfile::from_bytes(b.data(), b.size(), back));
      EXPECT_EQ(payfile::to_bytes(back), b);
      p = back;
    }
    pieces.push_back(std::move(p));
    from = to;
  }
  return pieces;
}

payfile::summary joined(const std::vector<payfile::piece> &pieces, bool findings,
                        std::string &out) {
  std::vector<payfile::balance> balances;
  std::vector<payfile::finding> found;
  payfile::summary s = payfile::join(
      pieces.data(), pieces.size(), with_findings(findings),
      [&](const payfile::balance *b, size_t n) { balances.insert(balances.end(), b, b + n); },
      [&](const payfile::finding &f) { found.push_back(f); });
  out = shown(balances, found, s);
  return s;
}

// Whether a cut at `at` falls at a line end: after an LF, inside a CR LF, or
// at either end of the file.
bool at_line_end(const std::string &b, size_t at) {
  return at == 0 || at == b.size() || b[at - 1] == '\n' || (b[at - 1] == '\r' && b[at] == '\n');
}

// Joins the pieces of `bytes` cut at `cuts` and holds the result to the whole
// file's, or to a refusal at a cut that is not at a line end.
void expect_cut(const std::string &bytes, const std::vector<size_t> &cuts, bool findings,
                bool as_bytes, const std::string &want) {
  bool line_ends = true;
  for (size_t c : cuts)
    line_ends = line_ends && at_line_end(bytes, c);
  std::string got;
  const payfile::summary s = joined(cut(bytes, cuts, findings, as_bytes), findings, got);
  std::string where;
  for (size_t c : cuts)
    where += " " + std::to_string(c);
  SCOPED_TRACE("cut at" + where);
  if (line_ends)
    EXPECT_EQ(got, want);
  else
    EXPECT_EQ(s.failed.cause, payfile::failure::bad_cut) << got;
}

struct fixture {
  const char *name;
  std::string bytes;
};

const fixture fixtures[] = {
    // Line ends
    {"CR LF", "1 1 10\r\n1 2 5\r\n2 1 7\r\n"},
    {"lone CR inside and at the end", "1 1 10\r2 2 5\n3 3 3\r\n4 4\r"},
    {"a last line of one CR", "0 0 5\n\r"},
    {"one CR", "\r"},
    {"CR CR LF", "5 1 2\r\r\n5 2\r\r\n"},
    {"no LF at the end", "1 2 3\n4 5 6"},
    // The end of the data
    {"byte 26 in a line", "1 1 10\n2 2 5\x1a"
                          "3 3\n4 4\n"},
    {"byte 26 at a line start", "1 1 1\n\x1a\n5 5\n"},
    {"empty line, more lines", "1 1 10\n\n2 2 5\n\r\n3\n"},
    {"CR LF empty line, then a byte 26", "1 1 10\r\n\r\n2 2 2\n\x1a"
                                         "9\n"},
    {"empty line, only line ends after", "1 1 1\n\n\r\n\n"},
    {"empty line at the end", "7 7 7\r\n\r\n"},
    {"empty line first", "\n1 1 1\n"},
    {"CR LF first", "\r\n1 1 1\n"},
    {"byte 26 first", "\x1a"
                      "1 2 3\n"},
    // The first line's rules
    {"UTF-8 byte order mark", "\xef\xbb\xbf"
                              "1 1 100\n1 2 -50\n"},
    {"UTF-16 mark", "\xff\xfe"
                    "1\0 \0001\0\n\0"s},
    {"UTF-16 without a mark", "1\0 \0002\0 \0003\0\n\0"s},
    // Findings, runs across the cuts
    {"findings", "7 x 100\n8 1 5 2147483648 7\n9\n 9 9 9 \n12.50 3\n-\n"},
    {"runs", "5 1 1\n5 2 2\n5 3 3\n6 1 1\n6 1 1\n5 1 -7\n"},
    {"asz 0 runs", "0 0 1\n\r\n"},
    // No records
    {"empty file", ""},
    {"only line ends", "\n\n"},
};

class Pieces : public ::testing::TestWithParam<bool> {};

TEST_P(Pieces, EveryCutInTwoJoinsToTheWholeFile) {
  const bool findings = GetParam();
  for (const fixture &f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::string want = whole(f.bytes, findings);
    for (size_t i = 0; i <= f.bytes.size(); ++i)
      for (bool as_bytes : {false, true})
        expect_cut(f.bytes, {i}, findings, as_bytes, want);
  }
}

TEST_P(Pieces, EveryCutInThreeJoinsToTheWholeFile) {
  const bool findings = GetParam();
  for (const fixture &f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::string want = whole(f.bytes, findings);
    for (size_t i = 0; i <= f.bytes.size(); ++i)
      for (size_t j = i; j <= f.bytes.size(); ++j)
        expect_cut(f.bytes, {i, j}, findings, false, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Findings, Pieces, ::testing::Bool());

// A larger file of every kind of line, cut at random line ends into many
// pieces (the first line end from a random byte on: inside a CR LF too).
TEST(Pieces, ManyPiecesOfALargerFile) {
  std::mt19937 rng(7);
  const char *lines[] = {
      "1 1 10\n", "1 2 -3 4\r\n", "2 2\n",      "3 x 9\n",   "3 1 99999999999\n",
      "4\n",      "  4 4 4\r\n",  "5 5 5\r6\n", "0 0 0 0\n", "9 9 2147483647 1\n"};
  std::string bytes;
  while (bytes.size() < 20000)
    bytes += lines[rng() % (sizeof lines / sizeof *lines)];
  bytes += "\n7 7 7\n\x1a tail";
  const std::string want = whole(bytes, true);
  for (int round = 0; round < 20; ++round) {
    std::vector<size_t> cuts;
    for (size_t at = 0; at < bytes.size(); at += 1 + rng() % 3000) {
      size_t c = at;
      while (c < bytes.size() && !at_line_end(bytes, c))
        ++c;
      if (cuts.empty() || c > cuts.back())
        cuts.push_back(c);
    }
    std::string got;
    joined(cut(bytes, cuts, true, round % 2 == 1), true, got);
    EXPECT_EQ(got, want) << "round " << round;
  }
}

// The standard CRC-32 of zlib, to make bytes that pass the check.
uint32_t crc32(const std::string &s) {
  uint32_t c = 0xFFFFFFFFu;
  for (char b : s) {
    c ^= static_cast<unsigned char>(b);
    for (int k = 0; k < 8; ++k)
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

std::string with_crc(std::string body) {
  const uint32_t c = crc32(body);
  for (unsigned k = 0; k < 4; ++k)
    body += static_cast<char>((c >> (8 * k)) & 0xFF);
  return body;
}

// The check is zlib's CRC-32 at every length of the byte form mod 8 (the
// check takes eight bytes at a time, the rest one by one).
TEST(Pieces, TheByteFormEndsInTheCrcOfTheRest) {
  std::string bytes;
  std::size_t residues = 0;
  for (int i = 1; i <= 40; ++i) {
    bytes += std::to_string(i * 37) + " 1 " + std::to_string(i * i * 1001) + "\n";
    const payfile::piece p =
        payfile::scan_piece(bytes.data(), bytes.size(), true, with_findings(false));
    const std::string form = payfile::to_bytes(p);
    SCOPED_TRACE(form.size());
    residues |= std::size_t(1) << (form.size() % 8);
    EXPECT_EQ(with_crc(form.substr(0, form.size() - 4)), form);
  }
  EXPECT_EQ(residues, 0xFFu);
}

TEST(Pieces, BytesThatAreNotAPieceAreRefused) {
  const std::string bytes = "\xef\xbb\xbf"
                            "1 1 10\n1 2 x\n2 2 5\n3 3\r";
  const payfile::piece p =
      payfile::scan_piece(bytes.data(), bytes.size(), true, with_findings(true));
  const std::string good = payfile::to_bytes(p);
  ASSERT_EQ(good.substr(0, 5), "PFpc\x02");
  EXPECT_EQ(with_crc(good.substr(0, good.size() - 4)), good);

  payfile::piece sentinel;
  sentinel.records = 12345;
  const auto refused = [&](const std::string &b) {
    payfile::piece q = sentinel;
    const bool ok = payfile::from_bytes(b.data(), b.size(), q);
    return !ok && q.records == 12345;
  };
  for (size_t i = 0; i < good.size(); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i));
    std::string b = good;
    b[i] = static_cast<char>(b[i] ^ 0x20);
    EXPECT_TRUE(refused(b));
    EXPECT_TRUE(refused(good.substr(0, i)));
  }
  const std::string body = good.substr(0, good.size() - 4);
  std::string other_version = body;
  other_version[4] = 1; // the version before, whose pieces had no exact sums nor opening finding
  std::string other_magic = body;
  other_magic[0] = 'X';
  struct row {
    const char *what;
    std::string bytes;
  } rows[] = {
      {"another version, its check right", with_crc(other_version)},
      {"another magic, its check right", with_crc(other_magic)},
      {"a byte more, its check right", with_crc(body + "\x00"s)},
      {"a field cut short, its check right", with_crc(body.substr(0, body.size() - 1))},
      {"the piece twice", good + good},
      {"nothing", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_TRUE(refused(r.bytes));
  }
  payfile::piece back;
  ASSERT_TRUE(payfile::from_bytes(good.data(), good.size(), back));
  EXPECT_EQ(payfile::to_bytes(back), good);
}

TEST(Pieces, OrderOfTheFirstPiecesIsChecked) {
  const std::string a = "1 1 1\n", b = "2 2 2\n";
  const payfile::options opt = with_findings(false);
  struct row {
    const char *what;
    std::vector<payfile::piece> pieces;
    bool joins;
  } rows[] = {
      {"first, then not",
       {payfile::scan_piece(a.data(), a.size(), true, opt),
        payfile::scan_piece(b.data(), b.size(), false, opt)},
       true},
      {"empty first pieces before",
       {payfile::scan_piece(a.data(), 0, true, opt),
        payfile::scan_piece(a.data(), a.size(), true, opt),
        payfile::scan_piece(b.data(), b.size(), false, opt)},
       true},
      {"no first piece", {payfile::scan_piece(a.data(), a.size(), false, opt)}, false},
      {"two first pieces with lines",
       {payfile::scan_piece(a.data(), a.size(), true, opt),
        payfile::scan_piece(b.data(), b.size(), true, opt)},
       false},
      {"a first piece later",
       {payfile::scan_piece(a.data(), a.size(), true, opt),
        payfile::scan_piece(b.data(), 0, false, opt), payfile::scan_piece(b.data(), 0, true, opt)},
       false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    std::string got;
    const payfile::summary s = joined(r.pieces, false, got);
    EXPECT_EQ(s.failed.cause == payfile::failure::bad_cut, !r.joins) << got;
  }
}

TEST(Pieces, AJoinerTakesPiecesOneByOneAndStopsAtARefusal) {
  const std::string bytes = "1 1 5\n1 2 6\n2 1 7\n3 3 3\n";
  std::vector<payfile::balance> got;
  payfile::joiner j(with_findings(false),
                    [&](const payfile::balance *b, size_t n) { got.insert(got.end(), b, b + n); });
  const payfile::options opt = with_findings(false);
  EXPECT_TRUE(j.add(payfile::scan_piece(bytes.data(), 6, true, opt)));
  EXPECT_TRUE(j.add(payfile::scan_piece(bytes.data() + 6, 6, false, opt)));
  // Not at a line end: "2 1" | " 7".
  EXPECT_TRUE(j.add(payfile::scan_piece(bytes.data() + 12, 3, false, opt)));
  EXPECT_FALSE(j.add(payfile::scan_piece(bytes.data() + 15, 9, false, opt)));
  EXPECT_FALSE(j.add(payfile::scan_piece(bytes.data() + 24, 0, false, opt)));
  const payfile::summary s = j.finish();
  EXPECT_EQ(s.failed.cause, payfile::failure::bad_cut);
  EXPECT_EQ(s.failed.line, 3u);
  EXPECT_EQ(payfile::describe(s.failed), "the pieces do not join at a line end, at line 3");
  // The balances before the cut, the last of them with the records before it.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].asz, 1);
  EXPECT_EQ(got[0].egynl, 11);
  EXPECT_EQ(got[1].asz, 2);
  EXPECT_EQ(got[1].egynl, 0);
}

TEST(Pieces, FindingsAreKeptOnlyWhenAsked) {
  const std::string bytes = "1 x\n2 2 2\n3\n";
  const payfile::piece with =
      payfile::scan_piece(bytes.data(), bytes.size(), true, with_findings(true));
  const payfile::piece without =
      payfile::scan_piece(bytes.data(), bytes.size(), true, with_findings(false));
  EXPECT_EQ(with.found.size(), 3u);
  EXPECT_EQ(with.findings, 3u);
  EXPECT_EQ(with.first_finding, 1u);
  EXPECT_TRUE(without.found.empty());
  EXPECT_TRUE(without.found_text.empty());
  EXPECT_EQ(without.findings, 0u);
  EXPECT_EQ(with.lines, 3u);
  EXPECT_EQ(without.records, 3u);
}

} // namespace
