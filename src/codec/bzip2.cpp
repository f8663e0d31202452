// bzip2 (.bz2): streams one after another, as `cat a.bz2 b.bz2` makes and
// bzip2 reads, each block checked by its CRC and each stream by its combined
// CRC.
#include <cstring>

#include "codec.h"

namespace payfile_codec {
namespace {

// 'BZh', the block size '1' to '9', then a block's magic (the digits of pi) or,
// for an empty stream, the end's (those of the square root of pi).
bool bzip2_magic(const u8 *b, std::size_t n) {
  static const u8 block[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59},
                  end[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
  if (std::memcmp(b, "BZh", n < 3 ? n : 3) != 0 || (n >= 4 && (b[3] < '1' || b[3] > '9')))
    return false;
  const std::size_t k = n > 4 ? n - 4 : 0;
  return std::memcmp(b + 4, block, k) == 0 || std::memcmp(b + 4, end, k) == 0;
}

} // namespace

extern const codec bzip2_codec = {"bzip2", "a bzip2 file", 10,     bzip2_magic,
                                  nullptr, "libbz2",       nullptr};

} // namespace payfile_codec
