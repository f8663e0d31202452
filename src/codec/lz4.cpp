// lz4 frames (.lz4): frames one after another, each checked by its content
// checksum where it has one (as the lz4 tool writes by default) and its blocks
// by theirs where they have them. The legacy format of lz4 (02 21 4C 18) is
// known and never read: it holds no checksum.
#include <algorithm>
#include <cstring>

#ifdef PAYFILE_CODEC_LZ4
#include <lz4frame.h>
#endif

#include "codec.h"

namespace payfile_codec {
namespace {

// Each a little-endian word: the frame 184D2204, the legacy format 184C2102.
template <u8 b0, u8 b1, u8 b2> bool magic(const u8 *b, std::size_t n) {
  const u8 m[] = {b0, b1, b2, 0x18};
  return std::memcmp(b, m, n) == 0;
}

#ifdef PAYFILE_CODEC_LZ4
// The skippable frames, 184D2A50 to 184D2A5F, which lz4 reads too.
bool skippable(const u8 *b, std::size_t n) {
  static const u8 m[] = {0x2A, 0x4D, 0x18};
  return (n < 1 || (b[0] & 0xF0) == 0x50) && (n < 2 || std::memcmp(b + 1, m, n - 1) == 0);
}

class lz4_decoder : public decoder {
public:
  lz4_decoder() : decoder("lz4") {}
  lz4_decoder(const lz4_decoder &) = delete;
  lz4_decoder &operator=(const lz4_decoder &) = delete;
  ~lz4_decoder() override { LZ4F_freeDecompressionContext(z); }

protected:
  std::size_t fill(char *p, std::size_t n) override {
    if (z == nullptr && LZ4F_isError(LZ4F_createDecompressionContext(&z, LZ4F_VERSION)) != 0) {
      z = nullptr;
      fail_memory();
      return 0;
    }
    std::size_t made = 0;
    while (made < n && !over && !failed()) {
      int error = 0;
      if (between) {
        if (!raw.want(4, error)) {
          fail_read(error);
          break;
        }
        const std::size_t k = std::min<std::size_t>(raw.ready(), 4);
        if (k == 0)
          break; // every frame whole
        if (!magic<0x04, 0x22, 0x4D>(raw.at(), k) && !skippable(raw.at(), k)) {
          // Zero bytes are padding (a tape's blocks), as gzip's are.
          trailing(true);
          break;
        }
        between = false;
      }
      if (!raw.want(1, error)) {
        fail_read(error);
        break;
      }
      std::size_t in = raw.ready(), out = n - made;
      const std::size_t r = LZ4F_decompress(z, p + made, &out, raw.at(), &in, nullptr);
      raw.take(in);
      made += out;
      if (LZ4F_isError(r) != 0) {
        fail_corrupt(LZ4F_getErrorName(r));
      } else if (r == 0) {
        between = true;
        over = one;
      } else if (raw.ended() && raw.ready() == 0 && out == 0) {
        fail_cut();
      }
    }
    return made;
  }

private:
  LZ4F_dctx *z = nullptr;
  bool between = true; // at a frame's start
  bool over = false;   // one frame asked for, and it ended
};

std::unique_ptr<decoder> make_lz4() { return std::make_unique<lz4_decoder>(); }
#endif

} // namespace

#ifdef PAYFILE_CODEC_LZ4
extern const codec lz4_codec = {"lz4",    "an lz4 file", 4,      magic<0x04, 0x22, 0x4D>,
                                make_lz4, "liblz4",      nullptr};
#else
extern const codec lz4_codec = {"lz4",   "an lz4 file", 4,      magic<0x04, 0x22, 0x4D>,
                                nullptr, "liblz4",      nullptr};
#endif
extern const codec lz4_legacy_codec = {"lz4-legacy",
                                       "an lz4 file of the legacy format",
                                       4,
                                       magic<0x02, 0x21, 0x4C>,
                                       nullptr,
                                       nullptr,
                                       "it holds no checksum"};

} // namespace payfile_codec
