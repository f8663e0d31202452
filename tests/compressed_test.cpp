// The balances tool on gzip and zstd files made here: checked to their end,
// the balances of the text before a failure kept, what follows the data told.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>
#ifdef TOOL_READS_ZSTD
#include <zstd.h>
#endif

#include "run.h"
#include "tempfile.h"

using namespace std::string_literals;

namespace {

const std::string tool = PROGRAM_BALANCES;

// Lines of random amounts in runs of one to three lines.
std::string payments(int lines, unsigned seed) {
  std::mt19937 r(seed);
  std::string t;
  int asz = 0;
  for (int i = 0; i < lines; ++i) {
    asz += r() % 3 == 0 ? 1 : 0;
    t += std::to_string(asz) + " " + std::to_string(r() % 100);
    for (auto k = r() % 5; k > 0; --k)
      t += " " + std::to_string(static_cast<std::int32_t>(r() % 2000001) - 1000000);
    t += "\n";
  }
  return t;
}

std::string gzip(const std::string &text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef *>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What zcat writes of a gzip member: its text up to where it fails or ends.
std::string gunzip_prefix(const std::string &gz) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string text;
  std::vector<char> b(1 << 16);
  int r;
  do {
    z.next_out = reinterpret_cast<Bytef *>(b.data());
    z.avail_out = static_cast<uInt>(b.size());
    r = inflate(&z, Z_NO_FLUSH);
    text.append(b.data(), b.size() - z.avail_out);
  } while (r == Z_OK);
  inflateEnd(&z);
  return text;
}

#ifdef TOOL_READS_ZSTD
// With a checksum, as the zstd command writes.
std::string zstd(const std::string &text) {
  ZSTD_CCtx *c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const size_t n = ZSTD_compress2(c, &out[0], out.size(), text.data(), text.size());
  ZSTD_freeCCtx(c);
  EXPECT_EQ(ZSTD_isError(n), 0u);
  out.resize(n);
  return out;
}

// What `zstd -dc` writes: the text up to where it fails or ends.
std::string unzstd_prefix(const std::string &z) {
  ZSTD_DCtx *d = ZSTD_createDCtx();
  ZSTD_inBuffer in{z.data(), z.size(), 0};
  std::string text;
  std::vector<char> b(1 << 17);
  for (;;) {
    ZSTD_outBuffer o{b.data(), b.size(), 0};
    const size_t r = ZSTD_decompressStream(d, &o, &in);
    if (ZSTD_isError(r) != 0)
      break;
    text.append(b.data(), o.pos);
    if (o.pos == 0 && in.pos == in.size)
      break;
  }
  ZSTD_freeDCtx(d);
  return text;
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

// The text up to its last line end: the lines the tool takes before a
// failure (a cut line is not a record).
std::string whole_lines(const std::string &t) { return t.substr(0, t.rfind('\n') + 1); }

// The balances of plain text.
std::string balances_of(const std::string &text) {
  tempfile f(text);
  const outcome r = run({tool, "-q", f.path()});
  EXPECT_EQ(r.status, 0);
  return r.out;
}

struct format {
  const char *name;
  std::string (*pack)(const std::string &);
  std::string (*unpack)(const std::string &);
};

const format formats[] = {
    {"gzip", gzip, gunzip_prefix},
#ifdef TOOL_READS_ZSTD
    {"zstd", zstd, unzstd_prefix},
#endif
};

// A changed bit anywhere is a failure, or gives the same balances (a gzip
// header's time or system byte is checked by nothing), never other balances
// with status 0.
TEST(Compressed, AFlippedBitIsNeverOtherBalances) {
#ifdef _WIN32
  const int positions = 40; // a process start under Wine takes tens of ms
#else
  const int positions = 100;
#endif
  const std::string text = payments(40000, 7);
  const std::string want = balances_of(text);
  for (const format &fm : formats) {
    SCOPED_TRACE(fm.name);
    const std::string packed = fm.pack(text);
    std::mt19937 r(11);
    for (int i = 0; i < positions; ++i) {
      std::string bad = packed;
      const size_t at = r() % bad.size();
      bad[at] = static_cast<char>(bad[at] ^ (1 << (r() % 8)));
      tempfile f(bad);
      const outcome o = run({tool, "-q", f.path()});
      SCOPED_TRACE("byte " + std::to_string(at));
      if (o.status == 0) {
        EXPECT_EQ(o.out, want);
        EXPECT_EQ(o.err, "");
      } else {
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err.rfind("balances: " + f.path() + ": ", 0), 0u) << o.err;
      }
    }
  }
}

// An empty line ends the data, but the rest is still decompressed and checked.
TEST(Compressed, TheChecksumIsCheckedPastTheEndOfTheData) {
  // More than a zstd block, so that the first is whole before the failure.
  const std::string text = "1 1 5\n2 1 7\n\n3 1 9\n" + payments(20000, 3);
  const std::string gz = gzip(text);
  struct row {
    const char *name;
    std::string bytes;
    std::string err; // after the file's name
  };
  std::vector<row> rows = {
      {"gzip, its CRC changed", gz, ": the gzip data is corrupt (incorrect data check)"},
      {"gzip, its length changed", gz, ": the gzip data is corrupt (incorrect length check)"},
      {"gzip cut short", gz.substr(0, gz.size() - 100),
       ": the gzip data ends early: the file is cut short"},
  };
  rows[0].bytes[gz.size() - 8] ^= 1;
  rows[1].bytes[gz.size() - 1] ^= 1;
#ifdef TOOL_READS_ZSTD
  const std::string zs = zstd(text);
  rows.push_back({"zstd, its checksum changed", zs,
                  ": the zstd data is corrupt (Restored data doesn't match checksum)"});
  rows.back().bytes[zs.size() - 1] ^= 1;
  rows.push_back({"zstd cut short", zs.substr(0, zs.size() - 100),
                  ": the zstd data ends early: the file is cut short"});
#endif
  for (const row &c : rows) {
    SCOPED_TRACE(c.name);
    tempfile f(c.bytes);
    const outcome r = run({tool, "-q", f.path()});
    EXPECT_EQ(r.out, lines("1 5\n2 7\n"));
    EXPECT_EQ(r.err, lines("balances: " + f.path() + c.err + "\n"));
    EXPECT_EQ(r.status, 1);
#ifndef _WIN32
    // A pipe is read to its end as well.
    const outcome piped = run({"/bin/sh", "-c", "cat '" + f.path() + "' | '" + tool + "' -q"});
    EXPECT_EQ(piped.out, "1 5\n2 7\n");
    EXPECT_EQ(piped.err, "balances: <stdin>" + c.err + "\n");
    EXPECT_EQ(piped.status, 1);
#endif
  }
}

// A file cut anywhere gives the balances of the whole lines decompressed
// before the cut, as zcat or `zstd -dc` piped to the tool would, then the
// message and status 1.
TEST(Compressed, ACutFileKeepsTheBalancesBeforeTheCut) {
  const std::string text = payments(40000, 5);
  for (const format &fm : formats) {
    SCOPED_TRACE(fm.name);
    const std::string packed = fm.pack(text);
    for (const size_t cut : {size_t(12), size_t(100), size_t(5000), packed.size() / 3,
                             packed.size() / 2, packed.size() - 9, packed.size() - 1}) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const std::string part = packed.substr(0, cut);
      const std::string want = balances_of(whole_lines(fm.unpack(part)));
      tempfile f(part);
      for (const char *jobs : {"-j1", "-j4"}) {
        SCOPED_TRACE(jobs);
        const outcome r = run({tool, "-q", jobs, f.path()});
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, lines("balances: " + f.path() + ": the " + fm.name +
                               " data ends early: the file is cut short\n"));
        EXPECT_EQ(r.status, 1);
      }
    }
  }
}

// What may follow the data: zero padding after a gzip member (as gzip lets
// be), more members and frames, skippable frames; bytes that are not the
// format's told after every balance; a window past the limit.
TEST(Compressed, WhatFollowsTheData) {
  const std::string text = payments(3000, 9);
  const std::string all = balances_of(text), twice = balances_of(text + text);
  const std::string gz = gzip(text);
  struct row {
    const char *name;
    std::string bytes;
    std::string out;
    std::string err; // after the file's name; none for status 0
  };
  std::vector<row> rows = {
      {"gzip", gz, all, ""},
      {"two gzip members", gz + gz, twice, ""},
      {"gzip and a zero byte", gz + "\0"s, all, ""},
      {"gzip and 1000 zero bytes", gz + std::string(1000, '\0'), all, ""},
      {"gzip and a line", gz + "junk\n", all,
       ": the gzip data is whole, but 5 bytes after its end are not gzip"},
      {"gzip and a byte", gz + "x", all,
       ": the gzip data is whole, but 1 byte after its end is not gzip"},
      {"gzip, zero bytes and a byte", gz + std::string(10, '\0') + "x", all,
       ": the gzip data is whole, but 11 bytes after its end are not gzip"},
      {"gzip and a magic's first byte", gz + "\x1F", all,
       ": the gzip data ends early: the file is cut short"},
      {"gzip and a member's header cut", gz + gz.substr(0, 6), all,
       ": the gzip data ends early: the file is cut short"},
  };
#ifdef TOOL_READS_ZSTD
  const std::string zs = zstd(text);
  std::vector<row> zstd_rows = {
      {"zstd after a skippable frame", skippable(0, "pzstd") + zs, all, ""},
      {"skippable frames between and after", zs + skippable(15, "") + zs + skippable(7, "x"), twice,
       ""},
      {"zstd and zero bytes", zs + std::string(4, '\0'), all,
       ": the zstd data is whole, but 4 bytes after its end are not zstd"},
      {"zstd and a line", zs + "junk\n", all,
       ": the zstd data is whole, but 5 bytes after its end are not zstd"},
      {"zstd and a magic cut", zs + "\x28\xB5", all,
       ": the zstd data ends early: the file is cut short"},
      {"a window of 128 MiB", windowed(0x88), lines("1 5\n"), ""},
      {"a window of 256 MiB", windowed(0x90), "",
       ": the zstd data needs a window of 256 MiB, more than the 128 MiB balances takes; "
       "decompress it first (zstd -dc --long=28)"},
      {"a window of 288 MiB", windowed(0x91), "",
       ": the zstd data needs a window of 288 MiB, more than the 128 MiB balances takes; "
       "decompress it first (zstd -dc --long=29)"},
      {"a frame of zstd 0.7", "\x27\xB5\x2F\xFD" + std::string(20, 'x'), "",
       ": a zstd frame of version 0.7, before zstd 1.0, which this build of balances cannot "
       "read; decompress it first"},
  };
  rows.insert(rows.end(), zstd_rows.begin(), zstd_rows.end());
  for (unsigned low = 0; low < 16; ++low)
    rows.push_back({"skippable frame", skippable(low, "abc") + windowed(0x50), lines("1 5\n"), ""});
#else
  // Never read as text, whichever magic it starts with.
  const std::string cannot = ": a zstd file, which this build of balances cannot read; decompress "
                             "it first";
  rows.push_back({"zstd",
                  "\x28\xB5\x2F\xFD\x00\x50\x31\x00\x00"
                  "1 1 5\n"s,
                  "", cannot});
  for (unsigned low = 0; low < 16; ++low)
    rows.push_back({"skippable frame", skippable(low, "abc") + windowed(0x50), "", cannot});
  rows.push_back({"a frame of zstd 0.7", "\x27\xB5\x2F\xFD" + std::string(20, 'x'), "", cannot});
#endif
  for (const row &c : rows) {
    SCOPED_TRACE(c.name);
    tempfile f(c.bytes);
    const outcome r = run({tool, "-q", f.path()});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err.empty() ? "" : lines("balances: " + f.path() + c.err + "\n"));
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
#ifndef _WIN32
    // The same from a pipe, whose first bytes are read to tell the format.
    const outcome piped = run({"/bin/sh", "-c", "cat '" + f.path() + "' | '" + tool + "' -q"});
    EXPECT_EQ(piped.out, c.out);
    EXPECT_EQ(piped.err, c.err.empty() ? "" : "balances: <stdin>" + c.err + "\n");
    EXPECT_EQ(piped.status, r.status);
#endif
  }
}

#if defined(TOOL_READS_ZSTD) && !defined(_WIN32)
// A window within the limit but past the memory there is: the message says
// how large it is.
TEST(Compressed, AWindowWithoutTheMemoryForItIsTold) {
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
TEST(Compressed, MoreMemoryNeverFailsAFile) {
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
TEST(Compressed, ManyFilesShortOfMemoryRunFewerAtOnce) {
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
