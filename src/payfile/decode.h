#ifndef PAYFILE_PAYFILE_DECODE_H
#define PAYFILE_PAYFILE_DECODE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "failure.h"
#include "input.h"

namespace payfile_codec {
class ahead;
struct codec;
} // namespace payfile_codec

namespace payfile {

struct zip_entry;
struct decode_options;

// Compressed input, read as the balances tool reads it:
//
//   payfile::input raw;
//   raw.open(path);                                 // or raw.open_stdin()
//   payfile::decoded text;
//   if (int e = payfile::decode(raw, text)) ...     // a read error: e
//   if (!text.refused().empty()) ...                // a format not read
//   payfile::summary s = payfile::egyenlegek(text.text(), opt, out);
//   std::string why = text.finish(s.failed);        // empty: read whole
//
// The balances handed out before a failure stand; `why` then says what failed,
// in the tool's words. One thread reads text() at a time.

// An input's text, as decode() opens it: a compressed input decompressed as it
// is read, on a thread of its own ahead of the reader; any other input as it is.
class decoded {
public:
  decoded();
  decoded(const decoded &) = delete;
  decoded &operator=(const decoded &) = delete;
  decoded(decoded &&other) noexcept;
  decoded &operator=(decoded &&other) noexcept;
  ~decoded();

  // The text to read, by egyenlegek, infile or linefile. Plain text is the raw
  // input itself (a regular file stays seekable, for threads); closed when the
  // format was refused.
  input &text() { return in; }
  // "plain", or the format known by its magic: "gzip", "zstd", "xz", "bzip2",
  // "lz4", and of those never read "lzma", "lz4-legacy", "compress", "pack";
  // the archives "zip", "7z", "rar", "cab", "tar".
  const char *format() const { return name; }
  bool compressed() const { return ahead_ != nullptr; }
  // Whether the raw input is a regular file, which can be read again.
  bool regular() const { return regular_; }
  // Set when the format is known but not read: a format this build lacks the
  // library of, or one never read ("an xz file, which this build of balances
  // cannot read (built without liblzma); decompress it first").
  const std::string &refused() const { return refusal; }
  // A zip archive (format() "zip") that decode_options::archives lets be
  // read: the regular file, whose entries payfile/zip.h reads; text() is then
  // closed. Else null.
  const std::shared_ptr<input> &archive() const { return zip; }

  // Once text() has been read, as far as it was (an empty line may end the
  // data before the end): the message of why the read failed or the input is
  // not whole, or empty. `f` is the reader's failure (summary::failed). A
  // compressed input's rest is decompressed to its end and every checksum
  // checked, without a failure too: "the gzip data is corrupt (incorrect data
  // check)", "the zstd data ends early: the file is cut short", "the gzip data
  // is whole, but 5 bytes after its end are not gzip"; else describe(f), or
  // refused(). A decompressor short of memory fails the read as read_error
  // with ENOMEM. Throws std::bad_alloc only.
  std::string finish(const failure &f);

  // What the threads that take a regular file member by member need
  // (payfile/members.h): the file, its codec, and the message they leave
  // for finish().
  struct members;

private:
  friend int decode(input &raw, decoded &out, const struct decode_options &opt);
  friend struct members;
  friend std::string open_entry(const std::shared_ptr<input> &file, const zip_entry &e,
                                decoded &out, const decode_options &opt);
  input in;
  const char *name = "plain";
  bool regular_ = false;
  std::shared_ptr<input> file;
  const payfile_codec::codec *codec_ = nullptr;
  std::atomic<std::uint64_t> *raw_bytes = nullptr;
  const char *program = "payfile";
  bool by_members = false; // scanned member by member: finish() tells `told`
  std::string told;
  std::string refusal;
  std::shared_ptr<input> zip;
  std::shared_ptr<payfile_codec::ahead> ahead_;
};

struct decode_options {
  // The bytes read of the raw input, updated as they are read, for a progress
  // (may be null); a plain input counts nothing here, its reader counts it.
  std::atomic<std::uint64_t> *raw_bytes = nullptr;
  // The program that messages name ("which this build of balances cannot read").
  const char *program = "payfile";
  // A regular zip file is handed on as decoded::archive(), for a caller that
  // reads its entries; else a zip is refused as every other archive is.
  bool archives = false;
};

// Opens the text of `raw`, which is open and which `out` then owns: a gzip,
// zstd, xz, bzip2 or lz4 file known by its magic bytes, whatever its name,
// standard input too, and plain text as it is; a format known and not read is
// refused (out.refused()), and so is an archive (zip, tar, 7z, rar, cab: "a 7z
// archive, which balances does not read; extract it first"), but a regular
// zip file under opt.archives (out.archive()). A stream is read only as far as a magic may go, so
// that a terminal's first short line is not waited on. 0, or the system's error
// number of a failed first read. Throws std::bad_alloc only.
int decode(input &raw, decoded &out, const decode_options &opt = decode_options());

// The formats known, in the order their magics are tried: the name, whether
// this build reads it, and the library its decoder uses (gzip: "libisal" where
// built, unless the environment's PAYFILE_GZIP=zlib asks for zlib's inflate),
// or would need (null for a format never read), the format as messages
// name it ("a gzip file"), and whether it is an archive of files (read: a
// zip's entries are read one by one). Throws std::bad_alloc only.
struct codec_info {
  const char *name;
  bool read;
  const char *library;
  const char *shown;
  bool archive;
};
std::vector<codec_info> codecs();

} // namespace payfile

#endif
