#ifndef PAYFILE_PAYFILE_ZIP_H
#define PAYFILE_PAYFILE_ZIP_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode.h"
#include "input.h"

namespace payfile {

// The entries of a zip archive (what Windows' "compressed folder" makes), each
// a payment file of its own, read as the balances tool reads them:
//
//   payfile::decode_options how;
//   how.archives = true;
//   payfile::decode(raw, text, how);               // text.archive() for a zip
//   std::vector<payfile::zip_entry> all;
//   std::string why = payfile::zip_entries(*text.archive(), all);
//   for (const payfile::zip_entry &e : all) {
//     payfile::decoded entry;
//     if (std::string no = payfile::open_entry(text.archive(), e, entry); !no.empty()) ...
//     ... payfile::egyenlegek(entry.text(), ...), then entry.finish(s.failed)
//   }

// One file of the archive, as its central directory records it.
struct zip_entry {
  std::string name;         // UTF-8: a CP437 name converted, unless flag bit 11 marks UTF-8
  std::uint16_t flags = 0;  // the general purpose flags: bit 0 encrypted
  std::uint16_t method = 0; // 0 stored, 8 deflated, ...
  std::uint32_t crc = 0;    // the CRC-32 of the entry's text
  std::uint64_t packed = 0; // the bytes of its data in the archive
  std::uint64_t size = 0;   // the bytes of its text
  std::uint64_t offset = 0; // where its local header starts
};

// Reads the central directory of the zip archive `file` (a regular file),
// Zip64's too: its entries in the directory's order, directories (names
// ending in '/') left out. Empty, or the message of why it cannot be read
// ("the zip archive's directory is damaged (...)", a read error). Throws
// std::bad_alloc only.
std::string zip_entries(const input &file, std::vector<zip_entry> &out);

// Opens the text of entry `e` of `file` into `out`, decompressed as it is
// read: stored and deflated entries (deflated through the build's inflate,
// ISA-L's or zlib's), whose CRC-32 and sizes out.finish() checks as it checks
// a gzip file's. Empty, or the message of an entry not read: "a zip entry
// compressed with bzip2, which balances does not read; extract it first",
// "an encrypted zip entry, ..." (the program named as opt.program), or a
// damaged local header. Throws std::bad_alloc only.
std::string open_entry(const std::shared_ptr<input> &file, const zip_entry &e, decoded &out,
                       const decode_options &opt = decode_options());

} // namespace payfile

#endif
