// Archives made here: a zip's entries read by the balances tool and the
// library (payfile/zip.h), each a file of its own named ARCHIVE:ENTRY, its
// CRC-32 and sizes checked; every other archive, a compressed tar among
// them, and the entries the tool does not read refused by name, status 1.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <payfile/decode.h>
#include <payfile/zip.h>

#include "codec/zip.h"
#include "compressors.h"
#include "run.h"
#include "tempfile.h"

using namespace std::string_literals;

namespace {

const std::string tool = PROGRAM_BALANCES;

void put16(std::string &s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string &s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
void put64(std::string &s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}

// One entry of a zip the tests write, and what is wrong with it: its
// directory record's CRC-32, sizes changed by the deltas, its data cut.
struct entry {
  std::string name;
  std::string text;
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  std::uint32_t crc_xor = 0;
  std::int64_t size_delta = 0, packed_delta = 0;
  std::size_t data_cut = 0; // bytes left off the data's end
};

// A zip as Windows' compressed folder writes one: a local header and the
// data of each entry, the central directory, the end record; with `zip64`
// the sizes and offsets in Zip64's extra field and end records instead.
std::string zip(const std::vector<entry> &all, bool zip64 = false) {
  std::string out, dir;
  for (const entry &e : all) {
    std::string data = e.method == 8 ? deflated(e.text, -15, 6) : e.text;
    data.resize(data.size() - e.data_cut);
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(e.text.data()),
                                         static_cast<uInt>(e.text.size()))) ^
        e.crc_xor;
    const auto packed =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(data.size()) + e.packed_delta);
    const auto size =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(e.text.size()) + e.size_delta);
    const std::uint64_t offset = out.size();
    // Flag bit 3: the CRC-32 and sizes follow the data, in a data descriptor,
    // as a writer that cannot seek back writes them; the local header's are 0.
    const bool after = (e.flags & 8) != 0;
    out += "PK\3\4";
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0); // time and date
    put32(out, after ? 0 : crc);
    put32(out, after ? 0 : static_cast<std::uint32_t>(packed));
    put32(out, after ? 0 : static_cast<std::uint32_t>(size));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += data;
    if (after) {
      out += "PK\7\10";
      put32(out, crc);
      put32(out, static_cast<std::uint32_t>(packed));
      put32(out, static_cast<std::uint32_t>(size));
    }
    std::string extra;
    if (zip64) {
      put16(extra, 1);
      put16(extra, 24);
      put64(extra, size);
      put64(extra, packed);
      put64(extra, offset);
    }
    dir += "PK\1\2";
    put16(dir, zip64 ? 45 : 20);
    put16(dir, zip64 ? 45 : 20);
    put16(dir, e.flags);
    put16(dir, e.method);
    put32(dir, 0);
    put32(dir, crc);
    put32(dir, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(packed));
    put32(dir, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
    put16(dir, static_cast<std::uint32_t>(e.name.size()));
    put16(dir, static_cast<std::uint32_t>(extra.size()));
    put16(dir, 0); // comment
    put16(dir, 0); // disk
    put16(dir, 0); // internal attributes
    put32(dir, 0); // external attributes
    put32(dir, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
    dir += e.name + extra;
  }
  const std::uint64_t dir_at = out.size();
  out += dir;
  if (zip64) {
    const std::uint64_t end64_at = out.size();
    out += "PK\6\6";
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, all.size());
    put64(out, all.size());
    put64(out, dir.size());
    put64(out, dir_at);
    out += "PK\6\7";
    put32(out, 0);
    put64(out, end64_at);
    put32(out, 1);
  }
  out += "PK\5\6";
  put32(out, 0); // this disk, the directory's disk
  put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(all.size()));
  put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(all.size()));
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(dir.size()));
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(dir_at));
  put16(out, 0);
  return out;
}

// A tar of one file, its header POSIX's ("ustar\0" "00") or GNU's
// ("ustar  \0"), and the two zero blocks that end it.
std::string tar(const std::string &name, const std::string &text, bool gnu = false) {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 7, "0000644");
  char size[12];
  std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(text.size()));
  h.replace(124, 11, size);
  h[156] = '0';
  h.replace(257, 8,
            gnu ? "ustar  \0"s
                : "ustar\0"
                  "00"s);
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (const char c : h)
    sum += static_cast<unsigned char>(c);
  char check[8];
  std::snprintf(check, sizeof check, "%06o", sum);
  h.replace(148, 7, std::string(check, 6) + '\0');
  std::string body = text;
  body.resize((text.size() + 511) / 512 * 512, '\0');
  return h + body + std::string(1024, '\0');
}

const std::string pay = "1 100 5\n1 200 -5\n2 0 3\n"; // 1 0, 2 3
const std::string more = "3 12 1\n";                  // 3 1

struct tool_outcome {
  int status;
  std::string out, err;
};

// The tool on `bytes` in a file named NAME (a temporary path ending so),
// with `args` before it; the path in its output written as NAME.
tool_outcome by_tool(const std::string &bytes, std::vector<std::string> args = {}) {
  tempfile f(bytes);
  args.insert(args.begin(), tool);
  args.push_back(f.path());
  const outcome o = run(args);
  tool_outcome r{o.status, o.out, o.err};
  // JSON doubles a Windows path's backslashes.
  std::string in_json;
  for (const char c : f.path())
    in_json.append(c == '\\' ? 2 : 1, c);
  for (const std::string &path : {f.path(), in_json})
    for (std::string *s : {&r.out, &r.err})
      for (std::size_t at; (at = s->find(path)) != std::string::npos;)
        s->replace(at, path.size(), "A");
  return r;
}

// --- every archive: read as entries, or refused by name

TEST(Archive, EachKindIsReadOrRefusedByName) {
  const std::string refused = ", which balances does not read; extract it first\n";
  struct row {
    const char *kind;
    std::string bytes;
    int status;
    std::string out, err;
  };
  const std::string gnu = tar("pay.txt", pay, true);
  // The end record of a split archive's last part: this part's number, and
  // the one that its directory starts in.
  std::string split = zip({{"pay.txt", pay}});
  split[split.size() - 22 + 4] = 1;
  split[split.size() - 22 + 6] = 1;
  const row rows[] = {
      {"zip", zip({{"pay.txt", pay}, {"more.txt", more}}), 0,
       "A:pay.txt:1 0\nA:pay.txt:2 3\nA:more.txt:3 1\n", ""},
      {"zip of stored entries", zip({{"pay.txt", pay, 0}, {"more.txt", more, 0}}), 0,
       "A:pay.txt:1 0\nA:pay.txt:2 3\nA:more.txt:3 1\n", ""},
      {"zip64", zip({{"pay.txt", pay}, {"more.txt", more, 0}}, true), 0,
       "A:pay.txt:1 0\nA:pay.txt:2 3\nA:more.txt:3 1\n", ""},
      {"zip with data descriptors", zip({{"pay.txt", pay, 8, 8}, {"more.txt", more, 0, 8}}), 0,
       "A:pay.txt:1 0\nA:pay.txt:2 3\nA:more.txt:3 1\n", ""},
      {"empty zip", zip({}), 0, "", ""},
      {"zip of a folder", zip({{"d/", "", 0}, {"d/pay.txt", pay}}), 0,
       "A:d/pay.txt:1 0\nA:d/pay.txt:2 3\n", ""},
      {"first part of a spanned zip", "PK\7\10"s + zip({{"pay.txt", pay}}).substr(0, 50), 1, "",
       "balances: A: the zip archive's directory is damaged (no end record)\n"},
      {"last part of a split zip", split, 1, "",
       "balances: A: the zip archive is one part of several (spanned or split); join its parts "
       "into one file first\n"},
      {"zip cut short", zip({{"pay.txt", pay}}).substr(0, 40), 1, "",
       "balances: A: the zip archive's directory is damaged (no end record)\n"},
      {"tar", tar("pay.txt", pay), 1, "", "balances: A: a tar archive" + refused},
      {"GNU tar", gnu, 1, "", "balances: A: a tar archive" + refused},
      {"tar.gz", gzip(tar("pay.txt", pay)), 1, "",
       "balances: A: a gzip file holding a tar archive" + refused},
      {"7z", "7z\xBC\xAF\x27\x1C\0\4"s + std::string(30, '\0'), 1, "",
       "balances: A: a 7z archive" + refused},
      {"rar 4", "Rar!\x1A\x07\x00\xCF\x90\x73"s + std::string(30, '\0'), 1, "",
       "balances: A: a rar archive" + refused},
      {"rar 5", "Rar!\x1A\x07\x01\x00\x33\x92"s + std::string(30, '\0'), 1, "",
       "balances: A: a rar archive" + refused},
      {"cab", "MSCF\0\0\0\0"s + std::string(30, '\0'), 1, "",
       "balances: A: a cab archive" + refused},
      // Too short for a tar's magic at 257, or not one there: text.
      {"ustar in 262 bytes", "1 5 7\n" + std::string(251, ' ') + "ustar", 0, "1 7\n0 0\n", ""},
      {"ustar without its end", "1 5 7\n" + std::string(251, ' ') + "ustarX\n", 0, "1 7\n0 0\n",
       ""},
      {"PK as text", "PK 1 5\n1 5 7\n", 0, "0 0\n1 7\n", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.kind);
    const tool_outcome o = by_tool(r.bytes, {"-q"});
    EXPECT_EQ(o.status, r.status);
    EXPECT_EQ(o.out, lines(r.out));
    EXPECT_EQ(o.err, lines(r.err));
  }
}

// --- a zip's entries: each a file of its own in every output

TEST(Archive, EntriesAreFilesInEveryFormat) {
  const std::string z = zip({{"pay.txt", pay}, {"more.txt", more, 0}});
  struct row {
    std::vector<std::string> args;
    std::string out;
  };
  const row rows[] = {
      {{"--no-filename"}, "1 0\n2 3\n3 1\n"},
      {{"-H"}, "A:pay.txt:1 0\nA:pay.txt:2 3\nA:more.txt:3 1\n"},
      {{"--csv"}, "file,asz,egynl\nA:pay.txt,1,0\nA:pay.txt,2,3\nA:more.txt,3,1\n"},
      {{"--json"},
       "{\"type\":\"begin\",\"file\":\"A:pay.txt\"}\n"
       "{\"type\":\"balance\",\"file\":\"A:pay.txt\",\"asz\":1,\"egynl\":0}\n"
       "{\"type\":\"balance\",\"file\":\"A:pay.txt\",\"asz\":2,\"egynl\":3}\n"
       "{\"type\":\"end\",\"file\":\"A:pay.txt\",\"records\":3,\"balances\":2,\"findings\":0,"
       "\"lines_with_findings\":0,\"first_line_with_findings\":0,\"failure\":null}\n"
       "{\"type\":\"begin\",\"file\":\"A:more.txt\"}\n"
       "{\"type\":\"balance\",\"file\":\"A:more.txt\",\"asz\":3,\"egynl\":1}\n"
       "{\"type\":\"end\",\"file\":\"A:more.txt\",\"records\":1,\"balances\":1,\"findings\":0,"
       "\"lines_with_findings\":0,\"first_line_with_findings\":0,\"failure\":null}\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args[0]);
    const tool_outcome o = by_tool(z, r.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, lines(r.out));
    EXPECT_EQ(o.err, "");
  }
  // Among other files, at once and one at a time, in the order given.
  tempfile plain(more), archive(z);
  for (const char *jobs : {"-j1", "-j4"}) {
    SCOPED_TRACE(jobs);
    const outcome o = run({tool, jobs, plain.path(), archive.path(), plain.path()});
    const std::string p = plain.path() + ":", a = archive.path() + ":";
    std::string want = p + "3 1\n";
    want.append(a).append("pay.txt:1 0\n").append(a).append("pay.txt:2 3\n");
    want.append(a).append("more.txt:3 1\n").append(p).append("3 1\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, lines(want));
  }
  // Findings name the entry.
  const tool_outcome f = by_tool(zip({{"x.txt", "1 5\nx\n"}}), {"--check"});
  EXPECT_EQ(f.status, 3);
  EXPECT_EQ(f.err.rfind("A:x.txt:2:1: warning: ", 0), 0u) << f.err;
}

// --- a damaged entry fails with its name; the entries before and after stay

// Under each inflate the build has: ISA-L's where built, zlib's forced.
std::vector<const char *> inflates() {
  std::vector<const char *> all{nullptr};
#ifndef _WIN32
  all.push_back("zlib");
#endif
  return all;
}

TEST(Archive, ADamagedEntryFailsWithItsName) {
  std::string long_text;
  for (int i = 0; i < 3000; ++i)
    long_text += std::to_string(i / 3) + " 1 " + std::to_string(i % 7) + "\n";
  struct row {
    const char *what;
    entry bad;
    std::string why;
  };
  const row rows[] = {
      {"CRC-32 changed", {"b.txt", pay, 8, 0, 1}, "the zip data is corrupt (incorrect data check)"},
      {"stored CRC-32 changed",
       {"b.txt", pay, 0, 0, 0x80000000},
       "the zip data is corrupt (incorrect data check)"},
      {"size one more",
       {"b.txt", pay, 8, 0, 0, 1},
       "the zip data is corrupt (incorrect length check)"},
      {"stored size one less",
       {"b.txt", pay, 0, 0, 0, -1},
       "the zip data is corrupt (incorrect length check)"},
      {"compressed size one more",
       {"b.txt", pay, 8, 0, 0, 0, 1},
       "the zip data is corrupt (incorrect compressed size)"},
      {"deflate data cut",
       {"b.txt", long_text, 8, 0, 0, 0, 0, 9},
       "the zip data is corrupt (incorrect compressed size)"},
      {"stored data cut",
       {"b.txt", pay, 0, 0, 0, 0, 0, 3},
       "the zip data is corrupt (incorrect data check)"},
      {"encrypted",
       {"b.txt", pay, 8, 1},
       "an encrypted zip entry, which balances does not read; "
       "extract it first"},
      {"AES",
       {"b.txt", pay, 99},
       "an encrypted zip entry, which balances does not read; "
       "extract it first"},
      {"bzip2",
       {"b.txt", pay, 12},
       "a zip entry compressed with bzip2, which balances does not "
       "read; extract it first"},
      {"lzma",
       {"b.txt", pay, 14},
       "a zip entry compressed with lzma, which balances does not "
       "read; extract it first"},
      {"zstd",
       {"b.txt", pay, 93},
       "a zip entry compressed with zstd, which balances does not "
       "read; extract it first"},
      {"method 77",
       {"b.txt", pay, 77},
       "a zip entry compressed with method 77, which balances "
       "does not read; extract it first"},
  };
  for (const char *inflate : inflates()) {
    SCOPED_TRACE(inflate != nullptr ? inflate : "the build's");
#ifndef _WIN32
    if (inflate != nullptr)
      setenv("PAYFILE_GZIP", inflate, 1);
#endif
    for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      const tool_outcome o = by_tool(zip({{"a.txt", more}, r.bad, {"c.txt", more, 0}}));
      EXPECT_EQ(o.status, 1);
      // The balances of the entry's text before the fault come between.
      const std::string a = lines("A:a.txt:3 1\n"), c = lines("A:c.txt:3 1\n");
      EXPECT_EQ(o.out.find(a), 0u) << o.out;
      ASSERT_GE(o.out.size(), a.size() + c.size());
      EXPECT_EQ(o.out.substr(o.out.size() - c.size()), c) << o.out;
      EXPECT_EQ(o.out.find("A:b.txt:3 1"), std::string::npos) << o.out;
      EXPECT_EQ(o.err, lines("balances: A:b.txt: " + r.why + "\n"));
    }
#ifndef _WIN32
    unsetenv("PAYFILE_GZIP");
#endif
  }
}

// --- names: CP437 unless flag bit 11 marks UTF-8, shown as the tool shows names

TEST(Archive, NamesAreShownAsTheToolShowsThem) {
  struct row {
    std::string name;
    std::uint16_t flags;
    std::string shown, json;
  };
  const row rows[] = {
      {"fizet\x82s.txt", 0, "fizet\xC3\xA9s.txt", "fizet\xC3\xA9s.txt"},         // CP437 é
      {"fizet\xC3\xA9s.txt", 0x800, "fizet\xC3\xA9s.txt", "fizet\xC3\xA9s.txt"}, // UTF-8
      {"\xC3\xA9", 0, "\xE2\x94\x9C\xE2\x8C\x90", "\xE2\x94\x9C\xE2\x8C\x90"},   // UTF-8 unmarked
#ifdef _WIN32
      // What no valid Windows name holds, in a form that none takes.
      {"a\x1B[31m.txt", 0x800, "a<U+001B>[31m.txt", "a\\u001B[31m.txt"},
      {"bad\xFF.txt", 0x800, "bad<xFF>.txt", "bad<xFF>.txt"},
#else
      {"a\x1B[31m.txt", 0x800, "a\\x1B[31m.txt", "a\\u001B[31m.txt"},
      {"bad\xFF.txt", 0x800, "bad\\xFF.txt", "bad\\\\xFF.txt"},
#endif
      {"sub/\xE1.txt", 0, "sub/\xC3\x9F.txt", "sub/\xC3\x9F.txt"}, // CP437 ß
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.shown);
    const std::string z = zip({{r.name, more, 8, r.flags}});
    const tool_outcome text = by_tool(z);
    EXPECT_EQ(text.out, lines("A:" + r.shown + ":3 1\n"));
    const tool_outcome json = by_tool(z, {"--json"});
    EXPECT_NE(json.out.find("{\"type\":\"begin\",\"file\":\"A:" + r.json + "\"}"),
              std::string::npos)
        << json.out;
  }
}

#ifndef _WIN32
TEST(Archive, AZipFromAPipeIsRefused) {
  tempfile f(zip({{"pay.txt", pay}}));
  const outcome o = run({"/bin/sh", "-c", "cat '" + f.path() + "' | '" + tool + "'"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "balances: <stdin>: a zip archive read as a stream, which balances reads "
                   "from a file only (its list of entries is at its end); save it to a file "
                   "first\n");
  // A tar compressed, on a pipe too.
  tempfile t(gzip(tar("pay.txt", pay)));
  const outcome g = run({"/bin/sh", "-c", "cat '" + t.path() + "' | '" + tool + "'"});
  EXPECT_EQ(g.status, 1);
  EXPECT_EQ(g.err, "balances: <stdin>: a gzip file holding a tar archive, which balances does "
                   "not read; extract it first\n");
}
#endif

// --- the library's reading of the directory

TEST(Archive, TheDirectoryGivesEntriesInItsOrder) {
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "zip");
    const std::string z =
        zip({{"b.txt", pay, 0}, {"dir/", "", 0}, {"a.txt", more, 8, 0x808}}, zip64);
    tempfile f(z);
    payfile::input in;
    ASSERT_EQ(in.open(f.path()), 0);
    std::vector<payfile::zip_entry> all(1); // left: cleared by the call
    EXPECT_EQ(payfile::zip_entries(in, all), "");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "b.txt");
    EXPECT_EQ(all[0].method, 0);
    EXPECT_EQ(all[0].size, pay.size());
    EXPECT_EQ(all[0].packed, pay.size());
    EXPECT_EQ(all[0].offset, 0u);
    EXPECT_EQ(all[1].name, "a.txt");
    EXPECT_EQ(all[1].method, 8);
    EXPECT_EQ(all[1].flags, 0x808);
    EXPECT_EQ(all[1].size, more.size());
    EXPECT_EQ(all[1].crc, crc32(0, reinterpret_cast<const Bytef *>(more.data()),
                                static_cast<uInt>(more.size())));
  }
}

// Every cut of a directory and every byte of it changed: a message or
// entries whose places lie in the archive, never a read past the bytes.
TEST(Archive, ADamagedDirectoryIsToldNeverReadPast) {
  const std::string z = zip({{"a.txt", pay}, {"b.txt", more, 0}}, true);
  const auto over = [](const std::string &bytes) {
    return [&bytes](char *p, std::size_t n, std::uint64_t at, int &) -> std::ptrdiff_t {
      EXPECT_LE(at, bytes.size());
      if (at >= bytes.size())
        return 0;
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes.size() - at));
      bytes.copy(p, k, static_cast<std::size_t>(at));
      return static_cast<std::ptrdiff_t>(k);
    };
  };
  std::vector<payfile::zip_entry> all;
  for (std::size_t cut = 0; cut < z.size(); ++cut) {
    const std::string b = z.substr(0, cut);
    const std::string why = payfile_codec::zip_directory(over(b), b.size(), all);
    EXPECT_FALSE(why.empty()) << cut;
  }
  for (std::size_t at = 0; at < z.size(); ++at) {
    std::string b = z;
    b[at] = static_cast<char>(b[at] ^ 0xFF);
    const std::string why = payfile_codec::zip_directory(over(b), b.size(), all);
    if (!why.empty())
      continue;
    for (const payfile::zip_entry &e : all)
      EXPECT_LT(e.offset, b.size()) << at;
  }
}

} // namespace
