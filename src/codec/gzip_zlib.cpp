// zlib's inflate: the portable one, and the one of the Windows build.
#include <algorithm>
#include <string>

#include <zlib.h>

#include "gzip.h"

namespace payfile_codec {
namespace {

class zlib_gzip : public inflater {
public:
  zlib_gzip() = default;
  zlib_gzip(const zlib_gzip &) = delete;
  zlib_gzip &operator=(const zlib_gzip &) = delete;
  ~zlib_gzip() override {
    if (ready)
      inflateEnd(&z);
  }

  // 15 + 16: a window of 32 KiB, gzip members only.
  bool start() override { return ready = inflateInit2(&z, 15 + 16) == Z_OK; }
  void reset() override { inflateReset(&z); }
  // -15: a window of 32 KiB, no header; zlib takes no CRC-32 of raw data.
  bool start_raw() override {
    raw = true;
    return ready = inflateInit2(&z, -15) == Z_OK;
  }
  std::uint32_t crc() const override { return text_crc; }

  result step(const u8 *in, std::size_t n, std::size_t &taken, u8 *out, std::size_t room,
              std::size_t &made) override {
    const uInt most = 1u << 30;
    z.next_in = const_cast<u8 *>(in);
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(n, most));
    z.next_out = out;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(room, most));
    const uInt in_before = z.avail_in, out_before = z.avail_out;
    const int r = inflate(&z, Z_NO_FLUSH);
    taken = in_before - z.avail_in;
    made = out_before - z.avail_out;
    if (raw && made > 0)
      text_crc = static_cast<std::uint32_t>(crc32(text_crc, out, static_cast<uInt>(made)));
    if (r == Z_STREAM_END)
      return member_end;
    if (r == Z_MEM_ERROR)
      return no_memory;
    if (r == Z_OK || r == Z_BUF_ERROR)
      return more;
    // zlib tells what is wrong in words alone.
    const std::string what = z.msg != nullptr ? z.msg : "";
    if (what == "incorrect data check")
      return data_check;
    if (what == "incorrect length check")
      return length_check;
    if (what == "unknown compression method" || what == "unknown header flags set" ||
        what == "header crc mismatch" || what == "incorrect header check")
      return bad_header;
    return bad_data;
  }

private:
  z_stream z{};
  bool ready = false;
  bool raw = false;
  std::uint32_t text_crc = 0;
};

} // namespace

std::unique_ptr<inflater> zlib_inflater() { return std::make_unique<zlib_gzip>(); }

} // namespace payfile_codec
