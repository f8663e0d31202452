// The old Unix compressors, compress (.Z, 1F 9D) and pack (.z, 1F 1E): known
// by their magics and never read, since neither holds a checksum that would
// tell a damaged file from a whole one.
#include "codec.h"

namespace payfile_codec {
namespace {

template <u8 second> bool magic(const u8 *b, std::size_t n) {
  return (n < 1 || b[0] == 0x1F) && (n < 2 || b[1] == second);
}

} // namespace

extern const codec compress_codec = {"compress", "a compress (.Z) file", 2, magic<0x9D>, nullptr,
                                     nullptr,    "it holds no checksum"};
extern const codec pack_codec = {"pack",  "a pack (.z) file",    2, magic<0x1E>, nullptr,
                                 nullptr, "it holds no checksum"};

} // namespace payfile_codec
