// bzip2 (.bz2): streams one after another, as `cat a.bz2 b.bz2` makes and
// bzip2 reads, each block checked by its CRC and each stream by its combined
// CRC, then zero bytes of padding perhaps.
#include <algorithm>
#include <cstring>

#ifdef PAYFILE_CODEC_BZIP2
#include <bzlib.h>
#endif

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

#ifdef PAYFILE_CODEC_BZIP2
class bzip2_decoder : public decoder {
public:
  bzip2_decoder() : decoder("bzip2") {}
  bzip2_decoder(const bzip2_decoder &) = delete;
  bzip2_decoder &operator=(const bzip2_decoder &) = delete;
  ~bzip2_decoder() override { stop(); }

protected:
  std::size_t fill(char *p, std::size_t n) override {
    const unsigned most = 1u << 30;
    std::size_t made = 0;
    while (made < n && state != over && !failed()) {
      if (state == between) {
        next_stream();
        continue;
      }
      if (!ready) {
        ready = BZ2_bzDecompressInit(&z, 0, 0) == BZ_OK;
        if (!ready) {
          fail_memory();
          break;
        }
      }
      int error = 0;
      if (!raw.want(1, error)) {
        fail_read(error);
        break;
      }
      const unsigned in = static_cast<unsigned>(std::min<std::size_t>(raw.ready(), most));
      const unsigned room = static_cast<unsigned>(std::min<std::size_t>(n - made, most));
      z.next_in = reinterpret_cast<char *>(raw.at());
      z.avail_in = in;
      z.next_out = p + made;
      z.avail_out = room;
      const int r = BZ2_bzDecompress(&z);
      raw.take(in - z.avail_in);
      made += room - z.avail_out;
      if (r == BZ_STREAM_END) {
        stop();
        state = one ? over : between;
      } else if (r == BZ_MEM_ERROR) {
        fail_memory();
      } else if (r != BZ_OK) {
        fail_corrupt(r == BZ_DATA_ERROR ? "its data or a CRC is wrong" : "invalid header");
      } else if (raw.ended() && raw.ready() == 0 && z.avail_out == room) {
        fail_cut();
      }
    }
    return made;
  }

private:
  void stop() {
    if (ready)
      BZ2_bzDecompressEnd(&z);
    ready = false;
  }

  // After a stream: another one, as bzip2 reads them, or the end.
  void next_stream() {
    int error = 0;
    if (!raw.want(10, error)) {
      fail_read(error);
      return;
    }
    if (raw.ready() == 0) {
      state = over;
      return;
    }
    if (bzip2_magic(raw.at(), std::min<std::size_t>(raw.ready(), 10))) {
      state = member; // a magic cut short is a stream cut short
      return;
    }
    // Zero bytes are padding (a tape's blocks), as gzip's are.
    trailing(true);
    state = over;
  }

  bz_stream z{};
  bool ready = false;
  enum { member, between, over } state = member;
};

std::unique_ptr<decoder> make_bzip2() { return std::make_unique<bzip2_decoder>(); }
#endif

} // namespace

#ifdef PAYFILE_CODEC_BZIP2
extern const codec bzip2_codec = {"bzip2",    "a bzip2 file", 10,     bzip2_magic,
                                  make_bzip2, "libbz2",       nullptr};
#else
extern const codec bzip2_codec = {"bzip2", "a bzip2 file", 10,     bzip2_magic,
                                  nullptr, "libbz2",       nullptr};
#endif

} // namespace payfile_codec
