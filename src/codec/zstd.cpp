// zstd (RFC 8878): frames one after another, each checked by its checksum
// where it has one, skippable frames among them (pzstd writes one first). A
// frame of the formats before zstd 1.0, a window past zstd's own limit and a
// frame that needs a dictionary are known and refused by what they need.
#include <algorithm>
#include <cstring>

#ifdef PAYFILE_CODEC_ZSTD
#include <zstd.h>
#include <zstd_errors.h>
#endif

#include "codec.h"

namespace payfile_codec {
namespace {

// Each a little-endian word: the frame FD2FB528, the skippable frames
// 184D2A50 to 184D2A5F, and the frames of the formats before zstd 1.0,
// FD2FB51E and FD2FB522 to FD2FB527.
bool zstd_magic(const u8 *b, std::size_t n) {
  static const u8 frame[] = {0xB5, 0x2F, 0xFD}, skippable[] = {0x2A, 0x4D, 0x18};
  if (n == 0)
    return true;
  const u8 *rest;
  if (b[0] == 0x28 || b[0] == 0x1E || (b[0] >= 0x22 && b[0] <= 0x27))
    rest = frame;
  else if ((b[0] & 0xF0) == 0x50)
    rest = skippable;
  else
    return false;
  return std::memcmp(b + 1, rest, std::min<std::size_t>(n, 4) - 1) == 0;
}

#ifdef PAYFILE_CODEC_ZSTD
// A frame of a format before zstd 1.0: its version, else 0.
int zstd_legacy(const u8 *b) {
  return b[0] == 0x28 || (b[0] & 0xF0) == 0x50 ? 0 : b[0] == 0x1E ? 1 : b[0] - 0x20;
}

// The window a frame needs, from its header (at most 18 bytes); 0 when the
// header is cut or no frame's.
std::uint64_t zstd_window(const std::string &h) {
  const auto b = [&h](std::size_t i) { return static_cast<std::uint64_t>(static_cast<u8>(h[i])); };
  if (h.size() < 6 || b(0) != 0x28)
    return 0;
  const std::uint64_t fhd = b(4);
  if ((fhd & 0x20) == 0) {
    // The window descriptor: an exponent and an eighth's mantissa.
    const std::uint64_t base = std::uint64_t(1) << (10 + (b(5) >> 3));
    return base + base / 8 * (b(5) & 7);
  }
  // A single segment: the window is the content's size.
  static const std::size_t id_size[] = {0, 1, 2, 4}, size_size[] = {1, 2, 4, 8};
  const std::size_t at = 5 + id_size[fhd & 3], k = size_size[fhd >> 6];
  if (h.size() < at + k)
    return 0;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < k; ++i)
    v |= b(at + i) << (8 * i);
  return k == 2 ? v + 256 : v;
}

class zstd_decoder : public decoder {
public:
  zstd_decoder() : decoder("zstd") {}
  zstd_decoder(const zstd_decoder &) = delete;
  zstd_decoder &operator=(const zstd_decoder &) = delete;
  ~zstd_decoder() override { ZSTD_freeDStream(z); }

protected:
  std::size_t fill(char *p, std::size_t n) override {
    if (z == nullptr) {
      z = ZSTD_createDStream();
      if (z == nullptr ||
          ZSTD_isError(ZSTD_DCtx_setParameter(z, ZSTD_d_windowLogMax, window_log_most)) != 0) {
        fail_memory();
        return 0;
      }
    }
    ZSTD_outBuffer out{p, n, 0};
    while (out.pos < out.size && !failed() && !over) {
      int error = 0;
      if (between) {
        if (!raw.want(4, error)) {
          fail_read(error);
          break;
        }
        if (raw.ready() == 0)
          break; // every frame whole
        if (!zstd_magic(raw.at(), std::min<std::size_t>(raw.ready(), 4))) {
          trailing(false);
          break;
        }
        if (raw.ready() < 4) {
          fail_cut();
          break;
        }
        between = false;
        frame.clear();
      }
      if (!raw.want(1, error)) {
        fail_read(error);
        break;
      }
      ZSTD_inBuffer in{raw.at(), raw.ready(), 0};
      const std::size_t before = out.pos;
      const std::size_t r = ZSTD_decompressStream(z, &out, &in);
      if (ZSTD_isError(r) != 0) {
        failure(r);
        break;
      }
      // The bytes a frame begins with, taken in order, for the message of a
      // window too large; on an error the call takes none.
      frame.append(reinterpret_cast<const char *>(raw.at()),
                   std::min(in.pos, frame.size() < 18 ? 18 - frame.size() : 0));
      raw.take(in.pos);
      if (r == 0) {
        between = true;
        over = one;
      } else if (raw.ready() == 0 && raw.ended() && out.pos == before && in.pos == 0) {
        fail_cut();
      }
    }
    return out.pos;
  }

private:
  void failure(std::size_t r) {
    const std::size_t k = std::min(raw.ready(), frame.size() < 18 ? 18 - frame.size() : 0);
    const std::string head = frame + std::string(reinterpret_cast<const char *>(raw.at()), k);
    const ZSTD_ErrorCode code = ZSTD_getErrorCode(r);
    const std::string most = mib(std::uint64_t(1) << window_log_most);
    if (code == ZSTD_error_frameParameter_windowTooLarge) {
      const std::uint64_t w = zstd_window(head);
      int log = 10;
      while (log < 63 && (std::uint64_t(1) << log) < w)
        ++log;
      fail(w == 0 ? "the zstd data needs a window of more than " + most + ", the most " + program +
                        " takes; decompress it first"
                  : "the zstd data needs a window of " + mib(w) + ", more than the " + most + " " +
                        program + " takes; decompress it first (zstd -dc --long=" +
                        std::to_string(log) + ")");
    } else if ((code == ZSTD_error_prefix_unknown ||
                code == ZSTD_error_frameParameter_unsupported) &&
               head.size() >= 4 && zstd_legacy(reinterpret_cast<const u8 *>(head.data())) != 0) {
      fail("a zstd frame of version 0." +
           std::to_string(zstd_legacy(reinterpret_cast<const u8 *>(head.data()))) +
           ", before zstd 1.0, which this build of " + program +
           " cannot read; decompress it first");
    } else if (code == ZSTD_error_dictionary_wrong) {
      // Not corrupt: the frame names a dictionary that it was made with.
      const unsigned id = ZSTD_getDictID_fromFrame(head.data(), head.size());
      fail("the zstd data needs a zstd dictionary" +
           (id != 0 ? " (ID " + std::to_string(id) + ")" : std::string()) + ", which " + program +
           " does not take; decompress it first (zstd -dc -D DICTIONARY)");
    } else if (code == ZSTD_error_memory_allocation) {
      const std::uint64_t w = zstd_window(head);
      fail_memory(w == 0 ? std::string() : "the zstd data's window is " + mib(w));
    } else {
      fail_corrupt(ZSTD_getErrorName(r));
    }
  }

  // zstd's own limit: 128 MiB, the window of `--long` and of level 22.
  static constexpr int window_log_most = 27;
  ZSTD_DStream *z = nullptr;
  bool between = true; // at a frame's start: none yet, or the last one ended
  bool over = false;   // one frame asked for, and it ended
  std::string frame;   // the first bytes of the frame being decompressed
};

std::unique_ptr<decoder> make_zstd() { return std::make_unique<zstd_decoder>(); }
#endif

} // namespace

#ifdef PAYFILE_CODEC_ZSTD
extern const codec zstd_codec = {"zstd",    "a zstd file", 4,      zstd_magic,
                                 make_zstd, "libzstd",     nullptr};
#else
extern const codec zstd_codec = {"zstd", "a zstd file", 4, zstd_magic, nullptr, "libzstd", nullptr};
#endif

} // namespace payfile_codec
