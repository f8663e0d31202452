#ifndef PAYFILE_CODEC_ZIP_H
#define PAYFILE_CODEC_ZIP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "payfile/zip.h"

namespace payfile_codec {

// Reads the bytes at an offset of an archive of `size` bytes, as
// payfile::input::read_at reads them.
using read_at_fn =
    std::function<std::ptrdiff_t(char *p, std::size_t n, std::uint64_t at, int &error)>;

// payfile::zip_entries over any bytes read at offsets: an archive's bytes are
// untrusted, so that every offset and size is checked against `size` before
// it is read or allocated. Throws std::bad_alloc only.
std::string zip_directory(const read_at_fn &read_at, std::uint64_t size,
                          std::vector<payfile::zip_entry> &out);

// A name of CP437, the code page of zip names without flag bit 11, as UTF-8.
std::string cp437_utf8(const std::string &name);

} // namespace payfile_codec

#endif
