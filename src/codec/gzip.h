#ifndef PAYFILE_CODEC_GZIP_H
#define PAYFILE_CODEC_GZIP_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec.h"

namespace payfile_codec {

// One implementation of inflate for gzip members (zlib's, ISA-L's): it reads a
// member's header, its deflate data and its trailer, and checks the trailer's
// CRC-32 and length. The member loop around it (more members, zero padding,
// bytes after the end, a cut) is gzip.cpp's, the same for every one. Started
// raw, it reads deflate data alone, a zip entry's, whose checks are zip.cpp's.
class inflater {
public:
  enum result {
    more,         // nothing wrong so far: more input or more room
    member_end,   // the member and its trailer are whole and checked
    no_memory,    // for the inflate's state
    bad_header,   // a header gzip does not write (its flags, method or CRC)
    bad_data,     // deflate data that is not
    data_check,   // the trailer's CRC-32 is not the text's
    length_check, // the trailer's length is not the text's
  };
  virtual ~inflater() = default;
  // Makes its state ready for a first member: false without the memory.
  virtual bool start() = 0;
  // Makes it ready for the next member.
  virtual void reset() = 0;
  // Makes its state ready for deflate data alone, without header or trailer:
  // step() then gives member_end at the data's end, and crc() is the CRC-32
  // of the text made. False without the memory.
  virtual bool start_raw() = 0;
  virtual std::uint32_t crc() const = 0;
  // Inflates from the n bytes at in into the room bytes at out, telling what
  // it took and made; at member_end it has taken no byte past the trailer.
  virtual result step(const u8 *in, std::size_t n, std::size_t &taken, u8 *out, std::size_t room,
                      std::size_t &made) = 0;
};

// The implementations this build has; each throws std::bad_alloc only.
std::unique_ptr<inflater> zlib_inflater();
std::unique_ptr<inflater> isal_inflater();

} // namespace payfile_codec

#endif
