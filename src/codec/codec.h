#ifndef PAYFILE_CODEC_CODEC_H
#define PAYFILE_CODEC_CODEC_H

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "payfile/input.h"

// The compressed formats the library knows: one file a codec (its magic test,
// its decoder, its end-to-end checks), one table of them (table.cpp) that
// payfile::decode reads. Everything here is the library's own.
namespace payfile_codec {

using u8 = unsigned char;

// The bytes a decoder takes from its input at once.
constexpr std::size_t raw_block = std::size_t(1) << 18;

// The compressed bytes, taken in place from a block: the bytes read ahead to
// tell the format, then the input's; or the bytes of a buffer alone. Nothing
// here throws but the open's allocation.
class raw_input {
public:
  raw_input() = default;
  raw_input(const raw_input &) = delete;
  raw_input &operator=(const raw_input &) = delete;
  // Reads `head`, then `in` (which it owns then), adding the bytes read to
  // *count as they are read (count may be null). Throws std::bad_alloc.
  void open(std::string head, payfile::input &&in, std::atomic<std::uint64_t> *count);
  // Reads the n bytes at p alone, which stay the caller's and unchanged while
  // this reads them: a member or frame cut out of a file, say.
  void over(const char *p, std::size_t n);

  u8 *at() { return reinterpret_cast<u8 *>(buf + pos); }
  std::size_t ready() const { return end - pos; }
  void take(std::size_t k) { pos += k; }
  // The bytes taken so far.
  std::uint64_t offset() const { return total - ready(); }
  // Whether the input has ended: no more than ready() bytes are left.
  bool ended() const { return eof; }

  // Makes at least k bytes (k <= raw_block) ready, fewer only at the end of
  // the input; false on a read error, with `error` set.
  bool want(std::size_t k, int &error);
  // Takes every byte to the end of the input, telling whether all were zero;
  // false on a read error, with `error` set.
  bool skip_rest(bool &zeros, int &error);

private:
  std::ptrdiff_t read(char *p, std::size_t n, int &error);

  payfile::input in;
  std::string head;
  std::size_t head_at = 0;
  std::atomic<std::uint64_t> *count = nullptr;
  std::uint64_t total = 0; // bytes read of the head and the input
  std::vector<char> own;   // the block, when reading an input
  char *buf = nullptr;
  std::size_t pos = 0, end = 0; // the bytes ready are buf[pos, end)
  bool eof = false;
};

// A decompressor. It hands on all the text it made before a failure, and the
// failure after it: read() gives the text, 0 at the end, -1 once failed, the
// failure's message in message(). It checks its input to the end: every
// checksum the format has, a cut, and bytes after the end that are not the
// format's.
class decoder {
public:
  explicit decoder(const char *format_name) : format(format_name) {}
  decoder(const decoder &) = delete;
  decoder &operator=(const decoder &) = delete;
  virtual ~decoder() = default;

  raw_input raw;
  // The program that messages name ("balances").
  const char *program = "payfile";
  // Stop after the first member or frame, whatever follows it: raw.offset()
  // is then where it ended. For a caller that cuts a file into its members.
  bool one = false;
  // Stop after the first member or frame that ends at or past the raw offset
  // `stop`, as `one` stops after the first: a caller that decodes a stretch
  // of a file's members stops where the stretch ends, or past it where a
  // member goes on.
  std::uint64_t stop = UINT64_MAX;
  // The raw input starts where a member or frame ended, not at one: it is
  // taken as what follows one (another, zero padding, nothing, or bytes that
  // are not the format's), as the decoder of the whole file takes it there.
  bool after = false;

  // Up to n bytes of text at p: the count, 0 at the end, or -1 once failed,
  // with the failure's error number in `error` (EIO, ENOMEM, a read error's).
  // Throws std::bad_alloc only.
  std::ptrdiff_t read(char *p, std::size_t n, int &error);
  // The failure's message ("the gzip data is corrupt (incorrect data check)"),
  // or empty.
  const std::string &message() const { return why; }

protected:
  // Up to n bytes of text at p: fewer at the end, and at a failure, which it
  // sets with fail().
  virtual std::size_t fill(char *p, std::size_t n) = 0;

  bool failed() const { return error_number != 0; }
  void fail(std::string message, int error = EIO);
  void fail_read(int error);
  // "the gzip data ends early: the file is cut short"
  void fail_cut();
  // "the gzip data is corrupt (what)"
  void fail_corrupt(const std::string &what);
  void fail_memory(const std::string &what = std::string());
  // Bytes after the last member or frame that begin no other: taken to the end
  // and told, unless they are all zero and `padding` lets them be.
  void trailing(bool padding);
  // The bytes from the offset `from` (taken already, or not) to the end are
  // told as bytes after the end.
  void trailing_from(std::uint64_t from);

  const char *format;

private:
  void told_after(std::uint64_t from);
  std::string why;
  int error_number = 0;
};

// A compressed format or an archive, a row of the table. `magic` tells whether
// the n bytes at b (n <= magic_size) begin one of the format's magics: with
// n < magic_size, whether they may still grow into one. `make` is null where
// this build does not read the format as one stream: for a library it lacks
// (`library`), for a format never read (`never` says why), or for an archive.
struct codec {
  const char *name;  // "gzip", as payfile::decoded::format() gives it
  const char *shown; // "a gzip file", as messages name it
  std::size_t magic_size;
  bool (*magic)(const u8 *b, std::size_t n);
  std::unique_ptr<decoder> (*make)(); // throws std::bad_alloc
  const char *library;                // "zlib"; null for a format never read
  const char *never;                  // "it holds no checksum"
  // The library the decoder uses when it has a choice (gzip: ISA-L's
  // inflate or zlib's), else null and `library`.
  const char *(*in_use)() = nullptr;
  // For the threads that take a regular file member by member: where the
  // member or frame that starts at `at` in `in` ends, as the format records
  // it (a zstd frame's block headers, BGZF's block size in gzip's extra
  // field), or else where the next one may start (a gzip member of `cat a.gz
  // b.gz`: the next bytes that begin a member and decode so), a guess that
  // the decoding verifies; in.size() when no other follows, 0 when nothing
  // can be told there. `window`: the bytes its decoder holds for it. Null
  // for a format whose members are not found. Throws std::bad_alloc only.
  std::uint64_t (*member_end)(const payfile::input &in, std::uint64_t at,
                              std::uint64_t &window) = nullptr;
  // An archive of files (zip, tar, 7z, rar, cab), never read as one stream:
  // refused with "extract it first", unless `entries` (zip, where the build
  // has zlib), whose entries payfile/zip.h reads one by one from a regular
  // file.
  bool archive = false;
  bool entries = false;
};

// The rows, in the order their magics are tried.
const codec *const *codecs_begin();
const codec *const *codecs_end();
// The row whose magic the n bytes at b begin, or null for plain text.
const codec *codec_of(const u8 *b, std::size_t n);
// Whether the n bytes at b may still grow into a magic: a stream must be read
// on to tell its format.
bool could_be_magic(const u8 *b, std::size_t n);

// Each codec's row, in its own file.
extern const codec gzip_codec, zstd_codec, xz_codec, lzma_codec, bzip2_codec, lz4_codec,
    lz4_legacy_codec, compress_codec, pack_codec, zip_codec, tar_codec, sevenzip_codec, rar_codec,
    cab_codec;

// "12 MiB": n rounded up to MiB.
std::string mib(std::uint64_t n);

} // namespace payfile_codec

#endif
