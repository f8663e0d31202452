#ifndef PAYFILE_TESTS_COMPRESSORS_H
#define PAYFILE_TESTS_COMPRESSORS_H

// Payment text and the compressed files the tests make of it, written with the
// libraries the library reads them with (each format where its TOOL_READS_*
// is defined), and what each format's command-line tool writes of a file, cut
// or changed: its text up to where it fails or ends. A maker that fails
// records a GoogleTest failure and returns what it wrote.

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>
#ifdef TOOL_READS_ZSTD
#include <zstd.h>
#endif
#ifdef TOOL_READS_XZ
#include <lzma.h>
#endif
#ifdef TOOL_READS_BZIP2
#include <bzlib.h>
#endif
#ifdef TOOL_READS_LZ4
#include <lz4frame.h>
#endif

// Lines of random amounts in runs of one to three lines, the same for the same
// seed. With `mixed`, besides, one line in seven is ended by CR LF and one in
// 500 holds a thousand amounts.
inline std::string payments(int lines, unsigned seed, bool mixed = false) {
  std::mt19937 r(seed);
  std::string t;
  int asz = 0;
  for (int i = 0; i < lines; ++i) {
    asz += r() % 3 == 0 ? 1 : 0;
    t += std::to_string(asz) + " " + std::to_string(r() % 100);
    for (auto k = mixed && r() % 500 == 0 ? 1000 : r() % 5; k > 0; --k)
      t += " " + std::to_string(static_cast<std::int32_t>(r() % 2000001) - 1000000);
    t += mixed && r() % 7 == 0 ? "\r\n" : "\n";
  }
  return t;
}

// `v` in `n` bytes, least significant first.
inline std::string le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Deflate at `level` (0 stores the text as it is) with zlib's `window`: -15
// for the data alone, as a zip's method 8 and a BGZF block hold it, 15 + 16
// for a gzip member.
inline std::string deflated(const std::string &text, int window, int level) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef *>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A gzip member, at gzip's default level 6 unless told.
inline std::string gzip(const std::string &text, int level) {
  return deflated(text, 15 + 16, level);
}
inline std::string gzip(const std::string &text) { return gzip(text, 6); }

// What zcat writes of a gzip member.
inline std::string gunzip_prefix(const std::string &gz) {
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

// A BGZF block, as bgzip writes it: the block's size less one in the extra
// field's subfield BC; deflated at level 6 unless told.
inline std::string bgzf_block(const std::string &text, int level) {
  const std::string d = deflated(text, -15, level);
  const std::uint64_t crc =
      crc32(0, reinterpret_cast<const Bytef *>(text.data()), static_cast<uInt>(text.size()));
  return std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16) +
         le(18 + d.size() + 8 - 1, 2) + d + le(crc, 4) + le(text.size(), 4);
}
inline std::string bgzf_block(const std::string &text) { return bgzf_block(text, 6); }

#ifdef TOOL_READS_ZSTD
// A zstd frame with a checksum, as the zstd command writes; `level` 0 is
// zstd's default.
inline std::string zstd(const std::string &text, int level) {
  ZSTD_CCtx *c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const size_t n = ZSTD_compress2(c, &out[0], out.size(), text.data(), text.size());
  ZSTD_freeCCtx(c);
  EXPECT_EQ(ZSTD_isError(n), 0u);
  out.resize(n);
  return out;
}
inline std::string zstd(const std::string &text) { return zstd(text, 0); }

// What `zstd -dc` writes.
inline std::string unzstd_prefix(const std::string &z) {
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

#ifdef TOOL_READS_XZ
// An xz stream at `level` with the `check` given, by default as the xz command
// writes: level 6, a CRC-64.
inline std::string xz(const std::string &text, std::uint32_t level, lzma_check check) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  std::size_t n = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(
                level, check, nullptr, reinterpret_cast<const std::uint8_t *>(text.data()),
                text.size(), reinterpret_cast<std::uint8_t *>(&out[0]), &n, out.size()),
            LZMA_OK);
  out.resize(n);
  return out;
}
inline std::string xz(const std::string &text) { return xz(text, 6, LZMA_CHECK_CRC64); }

// What `xz -dc` writes.
inline std::string unxz_prefix(const std::string &x) {
  lzma_stream z = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_decoder(&z, UINT64_MAX, 0), LZMA_OK);
  z.next_in = reinterpret_cast<const std::uint8_t *>(x.data());
  z.avail_in = x.size();
  std::string text;
  std::vector<char> b(1 << 16);
  lzma_ret r;
  do {
    z.next_out = reinterpret_cast<std::uint8_t *>(b.data());
    z.avail_out = b.size();
    r = lzma_code(&z, LZMA_FINISH);
    text.append(b.data(), b.size() - z.avail_out);
  } while (r == LZMA_OK);
  lzma_end(&z);
  return text;
}
#endif

#ifdef TOOL_READS_BZIP2
// A bzip2 stream of blocks of `level` hundred kB, 9 (the bzip2 command's) unless
// told.
inline std::string bzip2(const std::string &text, int level) {
  std::string out(text.size() + text.size() / 100 + 600, '\0');
  auto n = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(&out[0], &n, const_cast<char *>(text.data()),
                                     static_cast<unsigned>(text.size()), level, 0, 0),
            BZ_OK);
  out.resize(n);
  return out;
}
inline std::string bzip2(const std::string &text) { return bzip2(text, 9); }

// What `bzip2 -dc` writes.
inline std::string bunzip2_prefix(const std::string &x) {
  bz_stream z{};
  EXPECT_EQ(BZ2_bzDecompressInit(&z, 0, 0), BZ_OK);
  z.next_in = const_cast<char *>(x.data());
  z.avail_in = static_cast<unsigned>(x.size());
  std::string text;
  std::vector<char> b(1 << 16);
  int r;
  do {
    z.next_out = b.data();
    z.avail_out = static_cast<unsigned>(b.size());
    r = BZ2_bzDecompress(&z);
    text.append(b.data(), b.size() - z.avail_out);
  } while (r == BZ_OK && (z.avail_in > 0 || z.avail_out == 0));
  BZ2_bzDecompressEnd(&z);
  return text;
}
#endif

#ifdef TOOL_READS_LZ4
// An lz4 frame with a content checksum, as the lz4 command writes.
inline std::string lz4(const std::string &text) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  std::string out(LZ4F_compressFrameBound(text.size(), &prefs), '\0');
  const std::size_t n = LZ4F_compressFrame(&out[0], out.size(), text.data(), text.size(), &prefs);
  EXPECT_EQ(LZ4F_isError(n), 0u);
  out.resize(n);
  return out;
}

// What `lz4 -dc` writes.
inline std::string unlz4_prefix(const std::string &x) {
  LZ4F_dctx *d = nullptr;
  EXPECT_EQ(LZ4F_isError(LZ4F_createDecompressionContext(&d, LZ4F_VERSION)), 0u);
  std::string text;
  std::vector<char> b(1 << 16);
  std::size_t at = 0;
  for (;;) {
    std::size_t in = x.size() - at, out = b.size();
    const std::size_t r = LZ4F_decompress(d, b.data(), &out, x.data() + at, &in, nullptr);
    at += in;
    text.append(b.data(), out);
    if (LZ4F_isError(r) != 0 || r == 0 || (in == 0 && out == 0))
      break;
  }
  LZ4F_freeDecompressionContext(d);
  return text;
}
#endif

// A compressed format the tests make, and what its command-line tool writes of
// a file of it.
struct format {
  const char *name;
  std::function<std::string(const std::string &)> pack, unpack;
};

// The formats this build makes, gzip first, at their commands' default levels
// or, with `fastest`, at the fastest (xz's 0, the others' 1).
inline std::vector<format> made_formats(bool fastest = false) {
  std::vector<format> all;
  all.push_back({"gzip", [fastest](const std::string &t) { return gzip(t, fastest ? 1 : 6); },
                 gunzip_prefix});
#ifdef TOOL_READS_ZSTD
  all.push_back({"zstd", [fastest](const std::string &t) { return zstd(t, fastest ? 1 : 0); },
                 unzstd_prefix});
#endif
#ifdef TOOL_READS_XZ
  all.push_back(
      {"xz", [fastest](const std::string &t) { return xz(t, fastest ? 0 : 6, LZMA_CHECK_CRC64); },
       unxz_prefix});
#endif
#ifdef TOOL_READS_BZIP2
  all.push_back({"bzip2", [fastest](const std::string &t) { return bzip2(t, fastest ? 1 : 9); },
                 bunzip2_prefix});
#endif
#ifdef TOOL_READS_LZ4
  all.push_back({"lz4", [](const std::string &t) { return lz4(t); }, unlz4_prefix});
#endif
  return all;
}

#endif
