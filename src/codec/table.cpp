#include "codec.h"

namespace payfile_codec {
namespace {

// In the order the magics are tried: the surest first, tar's (five letters
// at offset 257) after those at the start, lzma's (a header of plausible
// values, no magic of its own) last.
const codec *const table[] = {&gzip_codec, &zstd_codec,       &xz_codec,       &bzip2_codec,
                              &lz4_codec,  &lz4_legacy_codec, &compress_codec, &pack_codec,
                              &zip_codec,  &sevenzip_codec,   &rar_codec,      &cab_codec,
                              &tar_codec,  &lzma_codec};

} // namespace

const codec *const *codecs_begin() { return std::begin(table); }
const codec *const *codecs_end() { return std::end(table); }

const codec *codec_of(const u8 *b, std::size_t n) {
  for (const codec *c : table)
    if (n >= c->magic_size && c->magic(b, c->magic_size))
      return c;
  return nullptr;
}

bool could_be_magic(const u8 *b, std::size_t n) {
  for (const codec *c : table)
    if (n < c->magic_size && c->magic(b, n))
      return true;
  return false;
}

} // namespace payfile_codec
