// ISA-L's inflate (igzip), several times zlib's speed on x86-64. It reads the
// header with isal_read_gzip_header and the deflate data with CRC-32 taken
// (ISAL_GZIP_NO_HDR); the trailer is checked here, so that a wrong CRC and a
// wrong length are told apart as zlib tells them.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <isa-l/igzip_lib.h>

#include "gzip.h"

namespace payfile_codec {
namespace {

class isal_gzip : public inflater {
public:
  bool start() override {
    s = std::make_unique<inflate_state>();
    reset();
    return true;
  }

  bool start_raw() override {
    s = std::make_unique<inflate_state>();
    isal_inflate_init(s.get());
    s->crc_flag = ISAL_GZIP_NO_HDR;
    part = in_data;
    raw = true;
    return true;
  }
  std::uint32_t crc() const override { return s->crc; }

  void reset() override {
    isal_inflate_init(s.get());
    s->crc_flag = ISAL_GZIP_NO_HDR;
    isal_gzip_header_init(&header);
    part = in_header;
    trailer_size = 0;
  }

  result step(const u8 *in, std::size_t n, std::size_t &taken, u8 *out, std::size_t room,
              std::size_t &made) override {
    taken = made = 0;
    const std::uint32_t most = 1u << 30;
    if (part == in_header) {
      s->next_in = const_cast<u8 *>(in);
      s->avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(n, most));
      const std::uint32_t before = s->avail_in;
      const int r = isal_read_gzip_header(s.get(), &header);
      taken = before - s->avail_in;
      if (r == ISAL_END_INPUT)
        return more;
      if (r != ISAL_DECOMP_OK)
        return bad_header;
      part = in_data;
      return more;
    }
    if (part == in_data) {
      s->next_in = const_cast<u8 *>(in);
      s->avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(n, most));
      s->next_out = out;
      s->avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(room, most));
      const std::uint32_t in_before = s->avail_in, out_before = s->avail_out;
      const int r = isal_inflate(s.get());
      taken = in_before - s->avail_in;
      made = out_before - s->avail_out;
      if (r != ISAL_DECOMP_OK)
        return bad_data;
      if (s->block_state != ISAL_BLOCK_FINISH)
        return more;
      // The bytes read past the data's end, kept as bits, are not the data's.
      if (raw) {
        taken -= std::min<std::size_t>(taken, static_cast<std::size_t>(s->read_in_length / 8));
        return member_end;
      }
      // The bytes read past the deflate data's end, kept as bits: the
      // trailer's first ones, after the last byte's unused bits.
      const int bits = s->read_in_length;
      std::uint64_t ahead = s->read_in >> (bits % 8);
      for (int k = 0; k < bits / 8 && trailer_size < sizeof trailer; ++k, ahead >>= 8)
        trailer[trailer_size++] = static_cast<u8>(ahead & 0xFF);
      part = in_trailer;
      return more;
    }
    const std::size_t k = std::min(n, sizeof trailer - trailer_size);
    std::memcpy(trailer + trailer_size, in, k);
    trailer_size += k;
    taken = k;
    if (trailer_size < sizeof trailer)
      return more;
    const auto word = [this](int at) {
      return std::uint32_t(trailer[at]) | std::uint32_t(trailer[at + 1]) << 8 |
             std::uint32_t(trailer[at + 2]) << 16 | std::uint32_t(trailer[at + 3]) << 24;
    };
    if (word(0) != s->crc)
      return data_check;
    if (word(4) != s->total_out)
      return length_check;
    return member_end;
  }

private:
  std::unique_ptr<inflate_state> s; // about 40 KiB: not on the stack
  isal_gzip_header header{};
  enum { in_header, in_data, in_trailer } part = in_header;
  u8 trailer[8] = {};
  std::size_t trailer_size = 0;
  bool raw = false;
};

} // namespace

std::unique_ptr<inflater> isal_inflater() { return std::make_unique<isal_gzip>(); }

} // namespace payfile_codec
