// lz4 frames (.lz4): frames one after another, each checked by its content
// checksum where it has one (as the lz4 tool writes by default) and its blocks
// by theirs where they have them. The legacy format of lz4 (02 21 4C 18) is
// known and never read: it holds no checksum.
#include <cstring>

#include "codec.h"

namespace payfile_codec {
namespace {

// Each a little-endian word: the frame 184D2204, the legacy format 184C2102.
template <u8 b0, u8 b1, u8 b2> bool magic(const u8 *b, std::size_t n) {
  const u8 m[] = {b0, b1, b2, 0x18};
  return std::memcmp(b, m, n) == 0;
}

} // namespace

extern const codec lz4_codec = {"lz4",   "an lz4 file", 4,      magic<0x04, 0x22, 0x4D>,
                                nullptr, "liblz4",      nullptr};
extern const codec lz4_legacy_codec = {"lz4-legacy",
                                       "an lz4 file of the legacy format",
                                       4,
                                       magic<0x02, 0x21, 0x4C>,
                                       nullptr,
                                       nullptr,
                                       "it holds no checksum"};

} // namespace payfile_codec
