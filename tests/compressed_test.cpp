// Compressed files made here, read through the library's call (payfile::decode)
// and by the balances tool, from a file and from a pipe, which give the same
// balances and failures: checked to their end, the balances of the text before
// a failure kept, what follows the data told, a format not read refused.
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <egyenlegek.h>
#include <payfile/decode.h>

#include "compressors.h"
#include "run.h"
#include "tempfile.h"

using namespace std::string_literals;

namespace {

const std::string tool = PROGRAM_BALANCES;

#ifdef TOOL_READS_ZSTD
// A frame of `text` whose header names the dictionary `id`, as one made with
// a dictionary does (its 4-byte ID field set), the rest as without one.
std::string with_dictionary(const std::string &text, std::uint32_t id) {
  std::string f = zstd(text);
  const unsigned char fhd = static_cast<unsigned char>(f[4]);
  EXPECT_EQ(fhd & 3, 0);
  std::string field;
  for (int i = 0; i < 4; ++i)
    field += static_cast<char>((id >> (8 * i)) & 0xFF);
  f.insert((fhd & 0x20) != 0 ? 5 : 6, field);
  f[4] = static_cast<char>(fhd | 3);
  return f;
}
#endif

// A skippable frame of zstd (magic 184D2A50 + low) holding `data`.
std::string skippable(unsigned low, const std::string &data) {
  std::string f = {static_cast<char>(0x50 + low), '\x2A', '\x4D', '\x18'};
  for (int i = 0; i < 4; ++i)
    f += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
  return f + data;
}

// A zstd frame of one raw block "1 1 5\n" whose header asks for a window: its
// descriptor byte, an exponent (log - 10) and a mantissa in eighths.
std::string windowed(unsigned char descriptor) {
  return "\x28\xB5\x2F\xFD\x00"s + static_cast<char>(descriptor) +
         "\x31\x00\x00"
         "1 1 5\n"s;
}

// The text up to its last line end: the lines taken before a failure (a cut
// line is not a record).
std::string whole_lines(const std::string &t) { return t.substr(0, t.rfind('\n') + 1); }

// Text as the library writes it: the tool's line ends made LF.
std::string lf(std::string s) {
#ifdef _WIN32
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
      out += s[i];
  s = out;
#endif
  return s;
}

// What a reader gave: the balances ("asz egynl\n" each) and the failure's
// message, empty for none.
struct got {
  std::string out, why;
};

// Through the library's call, as a program reads a file with it.
got by_library(const std::string &path, unsigned jobs = 0) {
  got r;
  payfile::input raw;
  EXPECT_EQ(raw.open(path), 0);
  payfile::decoded text;
  payfile::decode_options how;
  how.program = "balances";
  EXPECT_EQ(payfile::decode(raw, text, how), 0);
  payfile::options opt;
  opt.jobs = jobs;
  const payfile::summary s = payfile::egyenlegek_text(
      text.text(), opt, [&r](const char *t, std::size_t n) { r.out.append(t, n); });
  r.why = text.finish(s.failed);
  return r;
}

// Through the tool, on the file or on a pipe from it: its message without the
// file's name, its status checked against it.
got by_tool(const std::string &path, bool piped, const std::string &jobs = "-j0") {
  const outcome o = piped ? run({"/bin/sh", "-c", "cat '" + path + "' | '" + tool + "' -q " + jobs})
                          : run({tool, "-q", jobs, path});
  got r{lf(o.out), lf(o.err)};
  const std::string name = "balances: " + (piped ? std::string("<stdin>") : path) + ": ";
  if (!r.why.empty() && r.why.rfind(name, 0) == 0 && r.why.back() == '\n')
    r.why = r.why.substr(name.size(), r.why.size() - name.size() - 1);
  EXPECT_EQ(o.status, r.why.empty() ? 0 : 1) << o.err;
  return r;
}

// The library, the tool and the tool on a pipe all give `out` and `why`.
void expect_read(const std::string &bytes, const std::string &out, const std::string &why) {
  tempfile f(bytes);
  const got lib = by_library(f.path());
  EXPECT_EQ(lib.out, out) << "through the library";
  EXPECT_EQ(lib.why, why) << "through the library";
  const got file = by_tool(f.path(), false);
  EXPECT_EQ(file.out, out) << "by the tool";
  EXPECT_EQ(file.why, why) << "by the tool";
#ifndef _WIN32
  // A pipe, whose first bytes are read to tell the format, is read to its end.
  const got piped = by_tool(f.path(), true);
  EXPECT_EQ(piped.out, out) << "by the tool from a pipe";
  EXPECT_EQ(piped.why, why) << "by the tool from a pipe";
#endif
}

// The balances of plain text.
std::string balances_of(const std::string &text) {
  tempfile f(text);
  const got r = by_library(f.path());
  EXPECT_EQ(r.why, "");
  return r.out;
}

// Whether the library reads the format.
bool reads(const char *name) {
  for (const payfile::codec_info &c : payfile::codecs())
    if (std::strcmp(c.name, name) == 0)
      return c.read;
  return false;
}

// The formats the tests can make, each read by the library built with the
// same library.
const std::vector<format> formats = made_formats();

// Every test runs with each inflate for gzip that the build has: ISA-L's,
// where built, and zlib's, forced by PAYFILE_GZIP=zlib (the tool run by a
// test inherits it).
const char *const inflates[] = {
#ifdef TOOL_READS_ISAL
    "libisal",
#endif
    "zlib"};

// The inflate the running test asked for.
const char *inflate_now = inflates[0];

class Compressed : public testing::TestWithParam<const char *> {
protected:
  void SetUp() override {
    inflate_now = GetParam();
#ifndef _WIN32
    if (std::strcmp(GetParam(), "zlib") == 0)
      setenv("PAYFILE_GZIP", "zlib", 1);
    else
      unsetenv("PAYFILE_GZIP");
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    unsetenv("PAYFILE_GZIP");
#endif
  }
};

INSTANTIATE_TEST_SUITE_P(Inflate, Compressed, testing::ValuesIn(inflates),
                         [](const testing::TestParamInfo<const char *> &i) {
                           return std::string(i.param);
                         });

// Whether a test takes `fm` under this inflate: gzip under each, the other
// formats once.
bool takes(const format &fm) {
  return std::strcmp(fm.name, "gzip") == 0 || std::strcmp(inflate_now, inflates[0]) == 0;
}

// The library that gzip's decoder uses, as the library tells it.
std::string gzip_library() {
  for (const payfile::codec_info &c : payfile::codecs())
    if (std::strcmp(c.name, "gzip") == 0)
      return c.library;
  return "";
}

TEST_P(Compressed, TheInflateIsTheOneAskedFor) { EXPECT_EQ(gzip_library(), GetParam()); }

TEST_P(Compressed, TheTestsMakeWhatTheLibraryReads) {
  for (const format &fm : formats)
    EXPECT_TRUE(reads(fm.name)) << fm.name;
}

// A changed bit anywhere is a failure, or gives the same balances (a gzip
// header's time or system byte is checked by nothing), never other balances
// with status 0.
TEST_P(Compressed, AFlippedBitIsNeverOtherBalances) {
#ifdef _WIN32
  const int positions = 40; // a process start under Wine takes tens of ms
#else
  const int positions = 100;
#endif
  const std::string text = payments(40000, 7);
  const std::string want = balances_of(text);
  for (const format &fm : formats) {
    if (!takes(fm))
      continue;
    SCOPED_TRACE(fm.name);
    const std::string packed = fm.pack(text);
    std::mt19937 r(11);
    for (int i = 0; i < positions; ++i) {
      std::string bad = packed;
      const std::size_t at = r() % bad.size();
      bad[at] = static_cast<char>(bad[at] ^ (1 << (r() % 8)));
      tempfile f(bad);
      SCOPED_TRACE("byte " + std::to_string(at));
      const got lib = by_library(f.path()), by = by_tool(f.path(), false);
      for (const got &g : {lib, by}) {
        if (g.why.empty()) {
          EXPECT_EQ(g.out, want);
        }
      }
      EXPECT_EQ(lib.why, by.why);
    }
  }
}

// An empty line ends the data, but the rest is still decompressed and checked.
TEST_P(Compressed, TheChecksumIsCheckedPastTheEndOfTheData) {
  // More than a zstd block, so that the first is whole before the failure.
  const std::string text = "1 1 5\n2 1 7\n\n3 1 9\n" + payments(20000, 3);
  const std::string gz = gzip(text);
  struct row {
    const char *name;
    std::string bytes;
    std::string why;
  };
  std::vector<row> rows = {
      {"gzip, its CRC changed", gz, "the gzip data is corrupt (incorrect data check)"},
      {"gzip, its length changed", gz, "the gzip data is corrupt (incorrect length check)"},
      {"gzip cut short", gz.substr(0, gz.size() - 100),
       "the gzip data ends early: the file is cut short"},
  };
  rows[0].bytes[gz.size() - 8] ^= 1;
  rows[1].bytes[gz.size() - 1] ^= 1;
#ifdef TOOL_READS_ZSTD
  const std::string zs = zstd(text);
  rows.push_back({"zstd, its checksum changed", zs,
                  "the zstd data is corrupt (Restored data doesn't match checksum)"});
  rows.back().bytes[zs.size() - 1] ^= 1;
  rows.push_back({"zstd cut short", zs.substr(0, zs.size() - 100),
                  "the zstd data ends early: the file is cut short"});
#endif
#ifdef TOOL_READS_XZ
  // The CRC-64 comes before the index and the stream's footer (12 bytes).
  const std::string x = xz(text);
  rows.push_back(
      {"xz, its check changed", x, "the xz data is corrupt (its data or its check is wrong)"});
  rows.back().bytes[x.size() - 12 - 12 - 1] ^= 1;
  rows.push_back(
      {"xz, its footer changed", x, "the xz data is corrupt (its data or its check is wrong)"});
  rows.back().bytes[x.size() - 1] ^= 1;
  rows.push_back({"xz cut short", x.substr(0, x.size() - 100),
                  "the xz data ends early: the file is cut short"});
#endif
#ifdef TOOL_READS_BZIP2
  // The stream's CRC is in its last bytes, before at most 7 bits of padding.
  const std::string bz = bzip2(text);
  rows.push_back(
      {"bzip2, its CRC changed", bz, "the bzip2 data is corrupt (its data or a CRC is wrong)"});
  rows.back().bytes[bz.size() - 2] ^= 0x10;
  // bzip2 gives a block's text once the block is whole: the cut stream is a
  // second one.
  rows.push_back({"bzip2 cut short", bz + bz.substr(0, bz.size() - 100),
                  "the bzip2 data ends early: the file is cut short"});
#endif
#ifdef TOOL_READS_LZ4
  const std::string l = lz4(text);
  rows.push_back(
      {"lz4, its checksum changed", l, "the lz4 data is corrupt (ERROR_contentChecksum_invalid)"});
  rows.back().bytes[l.size() - 1] ^= 1;
  rows.push_back({"lz4 cut short", l.substr(0, l.size() - 100),
                  "the lz4 data ends early: the file is cut short"});
#endif
  for (const row &c : rows) {
    SCOPED_TRACE(c.name);
    expect_read(c.bytes, "1 5\n2 7\n", c.why);
  }
}

// A file cut anywhere gives the balances of the whole lines decompressed
// before the cut, as zcat or `zstd -dc` piped to the tool would, then the
// message, at every number of threads.
TEST_P(Compressed, ACutFileKeepsTheBalancesBeforeTheCut) {
  const std::string text = payments(40000, 5);
  for (const format &fm : formats) {
    if (!takes(fm))
      continue;
    SCOPED_TRACE(fm.name);
    const std::string packed = fm.pack(text);
    const std::string why =
        std::string("the ") + fm.name + " data ends early: the file is cut short";
    for (const std::size_t cut :
         {std::size_t(12), std::size_t(100), std::size_t(5000), packed.size() / 3,
          packed.size() / 2, packed.size() - 9, packed.size() - 1}) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const std::string part = packed.substr(0, cut);
      const std::string want = balances_of(whole_lines(fm.unpack(part)));
      tempfile f(part);
      for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        const got lib = by_library(f.path(), jobs);
        const got by = by_tool(f.path(), false, "-j" + std::to_string(jobs));
        for (const got &g : {lib, by}) {
          EXPECT_EQ(g.out, want);
          EXPECT_EQ(g.why, why);
        }
      }
    }
  }
}

// What may follow the data: zero padding after a gzip member (as gzip lets
// be), more members and frames, skippable frames; bytes that are not the
// format's told after every balance; a window past the limit; a dictionary.
TEST_P(Compressed, WhatFollowsTheData) {
  const std::string text = payments(3000, 9);
  const std::string all = balances_of(text), twice = balances_of(text + text);
  const std::string gz = gzip(text);
  struct row {
    const char *name;
    std::string bytes;
    std::string out;
    std::string why; // empty for none
  };
  std::vector<row> rows = {
      {"gzip", gz, all, ""},
      {"two gzip members", gz + gz, twice, ""},
      {"gzip and a zero byte", gz + "\0"s, all, ""},
      {"gzip and 1000 zero bytes", gz + std::string(1000, '\0'), all, ""},
      {"gzip and a line", gz + "junk\n", all,
       "the gzip data is whole, but 5 bytes after its end are not gzip"},
      {"gzip and a byte", gz + "x", all,
       "the gzip data is whole, but 1 byte after its end is not gzip"},
      {"gzip, zero bytes and a byte", gz + std::string(10, '\0') + "x", all,
       "the gzip data is whole, but 11 bytes after its end are not gzip"},
      {"gzip and a magic's first byte", gz + "\x1F", all,
       "the gzip data ends early: the file is cut short"},
      {"gzip and a member's header cut", gz + gz.substr(0, 6), all,
       "the gzip data ends early: the file is cut short"},
  };
#ifdef TOOL_READS_ZSTD
  const std::string zs = zstd(text);
  std::vector<row> zstd_rows = {
      {"zstd after a skippable frame", skippable(0, "pzstd") + zs, all, ""},
      {"skippable frames between and after", zs + skippable(15, "") + zs + skippable(7, "x"), twice,
       ""},
      {"zstd and zero bytes", zs + std::string(4, '\0'), all,
       "the zstd data is whole, but 4 bytes after its end are not zstd"},
      {"zstd and a line", zs + "junk\n", all,
       "the zstd data is whole, but 5 bytes after its end are not zstd"},
      {"zstd and a magic cut", zs + "\x28\xB5", all,
       "the zstd data ends early: the file is cut short"},
      {"a window of 128 MiB", windowed(0x88), "1 5\n", ""},
      {"a window of 256 MiB", windowed(0x90), "",
       "the zstd data needs a window of 256 MiB, more than the 128 MiB balances takes; "
       "decompress it first (zstd -dc --long=28)"},
      {"a window of 288 MiB", windowed(0x91), "",
       "the zstd data needs a window of 288 MiB, more than the 128 MiB balances takes; "
       "decompress it first (zstd -dc --long=29)"},
      {"a frame of zstd 0.7", "\x27\xB5\x2F\xFD" + std::string(20, 'x'), "",
       "a zstd frame of version 0.7, before zstd 1.0, which this build of balances cannot "
       "read; decompress it first"},
      {"a frame made with a dictionary", with_dictionary(text, 1234567), "",
       "the zstd data needs a zstd dictionary (ID 1234567), which balances does not take; "
       "decompress it first (zstd -dc -D DICTIONARY)"},
      {"a dictionary's frame after a whole one", zs + with_dictionary(text, 7), all,
       "the zstd data needs a zstd dictionary (ID 7), which balances does not take; "
       "decompress it first (zstd -dc -D DICTIONARY)"},
  };
  rows.insert(rows.end(), zstd_rows.begin(), zstd_rows.end());
  for (unsigned low = 0; low < 16; ++low)
    rows.push_back({"skippable frame", skippable(low, "abc") + windowed(0x50), "1 5\n", ""});
#endif
#ifdef TOOL_READS_XZ
  // Zero padding in multiples of four bytes, between streams and after, as xz
  // reads it.
  const std::string x = xz(text);
  std::vector<row> xz_rows = {
      {"xz and 4 zero bytes", x + std::string(4, '\0'), all, ""},
      {"xz, 8 zero bytes and xz", x + std::string(8, '\0') + x, twice, ""},
      {"xz and 3 zero bytes", x + std::string(3, '\0'), all,
       "the xz data is whole, but 3 bytes after its end are not xz"},
      {"xz, 2 zero bytes and xz", x + std::string(2, '\0') + x, all,
       "the xz data is whole, but " + std::to_string(2 + x.size()) +
           " bytes after its end are not xz"},
      {"xz, 4 zero bytes and a byte", x + std::string(4, '\0') + "x", all,
       "the xz data is whole, but 5 bytes after its end are not xz"},
      {"xz and 1000 zero bytes", x + std::string(1000, '\0'), all, ""},
      {"xz and 1 zero byte", x + "\0"s, all,
       "the xz data is whole, but 1 byte after its end is not xz"},
      {"xz and 1001 zero bytes", x + std::string(1001, '\0'), all,
       "the xz data is whole, but 1001 bytes after its end are not xz"},
      {"xz and a magic cut",
       x + "\xFD"
           "7z",
       all, "the xz data ends early: the file is cut short"},
  };
  rows.insert(rows.end(), xz_rows.begin(), xz_rows.end());
#endif
#ifdef TOOL_READS_BZIP2
  // Zero padding of any length, as bzip2 reads it (a tape's blocks).
  const std::string bz = bzip2(text);
  rows.push_back({"bzip2 and a zero byte", bz + "\0"s, all, ""});
  rows.push_back({"bzip2 and 1000 zero bytes", bz + std::string(1000, '\0'), all, ""});
  rows.push_back({"bzip2, zero bytes and bzip2", bz + std::string(3, '\0') + bz, all,
                  "the bzip2 data is whole, but " + std::to_string(3 + bz.size()) +
                      " bytes after its end are not bzip2"});
  rows.push_back({"bzip2, zero bytes and a byte", bz + std::string(10, '\0') + "x", all,
                  "the bzip2 data is whole, but 11 bytes after its end are not bzip2"});
  rows.push_back({"bzip2 and a magic cut", bz + "BZh9", all,
                  "the bzip2 data ends early: the file is cut short"});
#endif
#ifdef TOOL_READS_LZ4
  const std::string l = lz4(text);
  // Skippable frames after the first frame (one first is taken for zstd's).
  rows.push_back(
      {"lz4 and skippable frames", l + skippable(2, "lz4") + l + skippable(0, ""), twice, ""});
  // Zero padding of any length, as after gzip.
  rows.push_back({"lz4 and a zero byte", l + "\0"s, all, ""});
  rows.push_back({"lz4 and zero bytes", l + std::string(4, '\0'), all, ""});
  rows.push_back({"lz4 and 1000 zero bytes", l + std::string(1000, '\0'), all, ""});
  rows.push_back({"lz4, zero bytes and a byte", l + std::string(10, '\0') + "x", all,
                  "the lz4 data is whole, but 11 bytes after its end are not lz4"});
#endif
  // Every format: streams one after another, and a line after the end.
  for (const format &fm : formats) {
    if (std::strcmp(fm.name, "gzip") == 0 || !takes(fm))
      continue;
    const std::string packed = fm.pack(text);
    rows.push_back({fm.name, packed, all, ""});
    rows.push_back({fm.name, packed + fm.pack(text), twice, ""});
    rows.push_back({fm.name, packed + "junk\n", all,
                    std::string("the ") + fm.name +
                        " data is whole, but 5 bytes after its end are not " + fm.name});
  }
  for (const row &c : rows) {
    SCOPED_TRACE(c.name);
    expect_read(c.bytes, c.out, c.why);
  }
}

#ifdef TOOL_READS_XZ
// An xz stream whose header names a check that liblzma cannot verify (IDs 2,
// 3, 15 are reserved) is refused, never read unchecked; the checks it knows
// are read. The stream is written with a CRC-32 (4 bytes, as IDs 2 and 3
// hold), its header's and footer's check ID and CRC-32 made anew.
std::string xz_with_check(const std::string &text, unsigned id) {
  std::string out = xz(text, 1, LZMA_CHECK_CRC32);
  const auto put_crc = [&out](std::size_t at, std::size_t from, std::size_t len) {
    const uLong c =
        crc32(0, reinterpret_cast<const Bytef *>(out.data() + from), static_cast<uInt>(len));
    for (int i = 0; i < 4; ++i)
      out[at + static_cast<std::size_t>(i)] = static_cast<char>((c >> (8 * i)) & 0xFF);
  };
  out[7] = static_cast<char>(id); // the header's flags: 00, then the check ID
  put_crc(8, 6, 2);
  const std::size_t footer = out.size() - 12; // CRC-32, backward size, flags, "YZ"
  out[footer + 9] = static_cast<char>(id);
  put_crc(footer, footer + 4, 6);
  return out;
}

TEST_P(Compressed, AnXzCheckThatCannotBeVerifiedIsRefused) {
  if (std::strcmp(GetParam(), inflates[0]) != 0)
    GTEST_SKIP() << "xz is read alike under each inflate";
  const std::string text = payments(300, 4);
  const std::string all = balances_of(text);
  const struct {
    unsigned id;
    bool read;
  } rows[] = {{1, true}, {2, false}, {3, false}, {15, false}};
  for (const auto &r : rows) {
    SCOPED_TRACE("check ID " + std::to_string(r.id));
    expect_read(xz_with_check(text, r.id), r.read ? all : "",
                r.read ? ""
                       : "the xz data has an integrity check of ID " + std::to_string(r.id) +
                             ", which this build of balances cannot verify (liblzma does not "
                             "know it); decompress it first");
  }
}
#endif

// A format known by its magic that this build does not read is refused with
// its name, never scanned as text: a format never read, for it holds no
// checksum, or one whose library the build lacks.
TEST_P(Compressed, AFormatNotReadIsRefusedByName) {
  const std::string never =
      ", which balances does not read (it holds no checksum); decompress it first";
  struct row {
    const char *format;
    std::string bytes;
    const char *shown;
  };
  const row rows[] = {
      {"zstd",
       "\x28\xB5\x2F\xFD\x00\x50\x31\x00\x00"
       "1 1 5\n"s,
       "a zstd file"},
      {"zstd", skippable(3, "abc") + windowed(0x50), "a zstd file"},
      {"zstd", "\x27\xB5\x2F\xFD" + std::string(20, 'x'), "a zstd file"},
      {"xz",
       "\xFD"
       "7zXZ\0\0\x04\xE6\xD6\xB4\x46"s +
           std::string(40, 'x'),
       "an xz file"},
      {"bzip2", "BZh91AY&SY" + std::string(40, 'x'), "a bzip2 file"},
      {"bzip2", "BZh9\x17\x72\x45\x38\x50\x90\0\0\0\0"s, "a bzip2 file"},
      {"lz4", "\x04\x22\x4D\x18\x64\x40\xA7" + std::string(40, 'x'), "an lz4 file"},
      {"lz4-legacy",
       "\x02\x21\x4C\x18\x06\0\0\0"
       "1 1 5\n"s,
       "an lz4 file of the legacy format"},
      {"lzma", "\x5D\0\0\x80\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s + std::string(20, 'x'),
       "an lzma file"},
      {"lzma", "\x5D\0\0\x10\0\x06\0\0\0\0\0\0\0"s + std::string(20, 'x'), "an lzma file"},
      {"compress",
       "\x1F\x9D\x90"
       "1 1 5\n"s,
       "a compress (.Z) file"},
      {"pack",
       "\x1F\x1E\0\0\0\x06\x01"
       "1 1 5\n"s,
       "a pack (.z) file"},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.format);
    bool known = false;
    for (const payfile::codec_info &i : payfile::codecs()) {
      if (std::strcmp(i.name, c.format) != 0)
        continue;
      known = true;
      if (i.read)
        break;
      expect_read(c.bytes, "",
                  c.shown + (i.library == nullptr
                                 ? never
                                 : ", which this build of balances cannot read (built without " +
                                       std::string(i.library) + "); decompress it first"));
    }
    EXPECT_TRUE(known);
  }
}

// Text that begins like a magic, or holds one later, is text.
TEST_P(Compressed, TextLikeAMagicIsText) {
  const std::string rows[] = {
      "1 1 5\n\x1F\x8B\n",         "\x1F\x31 1 5\n",     "BZh1 1 5\n2 1 7\n",
      "]\0\0\x80\0 1 5\n2 1 7\n"s, "\x28\xB5\x2F 1 5\n",
  };
  for (const std::string &text : rows) {
    SCOPED_TRACE(text);
    tempfile f(text);
    const got lib = by_library(f.path());
    EXPECT_EQ(lib.why, "");
    EXPECT_NE(lib.out, "");
    const got by = by_tool(f.path(), false);
    EXPECT_EQ(by.out, lib.out);
  }
}

// The library's messages name the program its caller gives, and "payfile" by
// default.
TEST_P(Compressed, MessagesNameTheProgram) {
  tempfile f("\x1F\x9D\x90"
             "1 1 5\n"s);
  for (const char *program : {"", "payfile", "balances"}) {
    SCOPED_TRACE(program);
    payfile::input raw;
    ASSERT_EQ(raw.open(f.path()), 0);
    payfile::decoded text;
    payfile::decode_options how;
    if (*program != '\0')
      how.program = program;
    ASSERT_EQ(payfile::decode(raw, text, how), 0);
    EXPECT_STREQ(text.format(), "compress");
    EXPECT_FALSE(text.text().is_open());
    EXPECT_EQ(text.finish(payfile::failure()),
              std::string("a compress (.Z) file, which ") +
                  (*program != '\0' ? program : "payfile") +
                  " does not read (it holds no checksum); decompress it first");
  }
}

#if defined(TOOL_READS_ZSTD) && !defined(_WIN32)
// A window within the limit but past the memory there is: the message says
// how large it is.
TEST_P(Compressed, AWindowWithoutTheMemoryForItIsTold) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  tempfile f(windowed(0x88));
  const outcome r =
      run({"/bin/sh", "-c", "ulimit -v 60000 && exec '" + tool + "' -q '" + f.path() + "'"});
  EXPECT_EQ(r.err, "balances: " + f.path() +
                       ": out of memory to decompress: the zstd data's window is 128 MiB\n");
  EXPECT_EQ(r.status, 1);
}

// Memory that runs one file runs it at every larger limit too: the read-ahead
// thread, where it starts, has its blocks, and where it has not, the text is
// decompressed inline.
TEST_P(Compressed, MoreMemoryNeverFailsAFile) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  const std::string text = payments(100000, 11);
  for (const std::string &bytes : {gzip(text), zstd(text)}) {
    tempfile f(bytes);
    const outcome want = run({tool, "-q", f.path()});
    ASSERT_EQ(want.status, 0);
    bool ran = false;
    for (int kib = 6 << 10; kib <= 24 << 10; kib += 512) {
      SCOPED_TRACE(std::to_string(kib) + " KiB, " + (bytes[0] == 0x1f ? "gzip" : "zstd"));
      const outcome r = run(
          {"/bin/sh", "-c",
           "ulimit -v " + std::to_string(kib) + " && exec '" + tool + "' -q '" + f.path() + "'"});
      if (!ran && r.status != 0)
        continue;
      ran = true;
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == want.out);
    }
    EXPECT_TRUE(ran) << "the file runs in none of the limits";
  }
}

// Many compressed files at once in an address space that holds one file's work
// easily but not all of theirs: a file short of memory to decompress beside
// others runs again with fewer at once, as a plain file does. The run ends,
// never killed, whole or with each failed file told.
TEST_P(Compressed, ManyFilesShortOfMemoryRunFewerAtOnce) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  std::vector<std::unique_ptr<tempfile>> files;
  std::string names;
  for (unsigned k = 0; k < 20; ++k) {
    const std::string text = payments(60000, 100 + k);
    files.push_back(std::make_unique<tempfile>(k % 2 == 0 ? gzip(text) : zstd(text)));
    names += " '" + files.back()->path() + "'";
  }
  const outcome want = run({"/bin/sh", "-c", "exec '" + tool + "' -q -j0" + names});
  ASSERT_EQ(want.status, 0) << want.err;
  for (const int mib : {40, 48, 56, 64, 80, 96, 112, 128}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    std::string command = "ulimit -v " + std::to_string(mib << 10) + " && exec '" + tool;
    command += "' -q -j0" + names;
    const outcome r = run({"/bin/sh", "-c", command});
    if (r.status == 0) {
      EXPECT_TRUE(r.out == want.out) << "other balances than without a limit";
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("balances: /", 0), 0u) << r.err;
  }
}
#endif

} // namespace
