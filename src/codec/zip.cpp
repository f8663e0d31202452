// zip (PKWARE's APPNOTE): the archive's central directory, at its end, lists
// its entries; each entry is a payment file of its own, stored or deflated,
// checked by its CRC-32 and sizes as a gzip member is. Zip64's records are
// read where the sizes need them; an archive in several parts, an encrypted
// entry and the other methods are refused.
#include "zip.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ahead.h"
#include "codec.h"
#ifdef PAYFILE_CODEC_ZLIB
#include <zlib.h>

#include "gzip.h"
#endif

namespace payfile_codec {
namespace {

// PK 03 04 (a local header: every archive with an entry), PK 05 06 (the end
// record: an empty archive), PK 07 08 (the mark that a spanned archive's
// first part begins with).
bool zip_magic(const u8 *b, std::size_t n) {
  if ((n >= 1 && b[0] != 'P') || (n >= 2 && b[1] != 'K'))
    return false;
  if (n < 3)
    return true;
  const bool pair = (b[2] == 3 && (n < 4 || b[3] == 4)) || (b[2] == 5 && (n < 4 || b[3] == 6)) ||
                    (b[2] == 7 && (n < 4 || b[3] == 8));
  return pair;
}

std::uint16_t u16(const u8 *p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const u8 *p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint64_t u64(const u8 *p) { return u32(p) | std::uint64_t(u32(p + 4)) << 32; }

constexpr std::size_t end_size = 22;     // the end of central directory record
constexpr std::size_t locator_size = 20; // Zip64's locator of its end record
constexpr std::size_t end64_size = 56;   // Zip64's end record
constexpr std::size_t entry_size = 46;   // a central directory entry, before its name
constexpr std::size_t local_size = 30;   // a local header, before its name

// Reads exactly n bytes at `at`: false at a read error (`error` set) or
// where the bytes end sooner (error 0).
bool read_exactly(const read_at_fn &read_at, char *p, std::size_t n, std::uint64_t at, int &error) {
  while (n > 0) {
    const std::ptrdiff_t got = read_at(p, n, at, error);
    if (got <= 0)
      return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

std::string damaged(const char *what) {
  return std::string("the zip archive's directory is damaged (") + what + ")";
}

std::string failed_read(int error) {
  return error != 0 ? std::string("read error: ") + std::strerror(error)
                    : damaged("it ends past the file's end");
}

void append_utf8(std::string &to, std::uint32_t c) {
  if (c < 0x80) {
    to += static_cast<char>(c);
  } else if (c < 0x800) {
    to += static_cast<char>(0xC0 | c >> 6);
    to += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    to += static_cast<char>(0xE0 | c >> 12);
    to += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    to += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The method's name in messages.
std::string method_name(std::uint16_t m) {
  switch (m) {
  case 1:
    return "shrink";
  case 2:
  case 3:
  case 4:
  case 5:
    return "reduce";
  case 6:
    return "implode";
  case 9:
    return "deflate64";
  case 12:
    return "bzip2";
  case 14:
    return "lzma";
  case 20:
  case 93:
    return "zstd";
  case 95:
    return "xz";
  case 96:
    return "jpeg";
  case 97:
    return "wavpack";
  case 98:
    return "ppmd";
  default:
    return "method " + std::to_string(m);
  }
}

#ifdef PAYFILE_CODEC_ZLIB
// An entry's data, stored or deflated, to its end: the text's CRC-32 and
// length checked against the directory's, and every byte of its data taken.
class entry_decoder : public decoder {
public:
  entry_decoder(const payfile::zip_entry &e, std::unique_ptr<inflater> i)
      : decoder("zip"), packed(e.packed), size(e.size), crc(e.crc), inf(std::move(i)) {}

protected:
  std::size_t fill(char *p, std::size_t n) override {
    if (!started) {
      started = true;
      if (inf && !inf->start_raw()) {
        fail_memory();
        return 0;
      }
    }
    std::size_t made = 0;
    while (made < n && !over && !failed()) {
      int error = 0;
      if (!raw.want(1, error)) {
        fail_read(error);
        break;
      }
      u8 *out = reinterpret_cast<u8 *>(p) + made;
      if (!inf) {
        if (raw.ready() == 0) {
          ended(false);
          break;
        }
        const std::size_t k = std::min(n - made, raw.ready());
        std::memcpy(out, raw.at(), k);
        stored_crc = static_cast<std::uint32_t>(
            crc32(stored_crc, out, static_cast<uInt>(std::min<std::size_t>(k, 1u << 30))));
        raw.take(k);
        made += k;
        text += k;
        continue;
      }
      std::size_t taken = 0, got = 0;
      const inflater::result r = inf->step(raw.at(), raw.ready(), taken, out, n - made, got);
      raw.take(taken);
      made += got;
      text += got;
      if (r == inflater::member_end)
        ended(true);
      else if (r == inflater::more && raw.ended() && raw.ready() == 0 && got == 0)
        ended(false);
      else if (r == inflater::no_memory)
        fail_memory();
      else if (r != inflater::more)
        fail_corrupt("invalid deflate data");
    }
    return made;
  }

private:
  // The data ended (`whole`: a deflate stream's end), or its bytes did: the
  // checks a gzip trailer has, from the directory. Bytes that end before the
  // directory's size are a file cut short; a deflate stream whose end is not
  // that of its bytes, or that its bytes end before, sizes that are wrong.
  void ended(bool whole) {
    over = true;
    if (raw.offset() < packed && !whole)
      fail_cut();
    else if (raw.offset() != packed || (inf && !whole))
      fail_corrupt("incorrect compressed size");
    else if ((inf ? inf->crc() : stored_crc) != crc)
      fail_corrupt("incorrect data check");
    else if (text != size)
      fail_corrupt("incorrect length check");
  }

  const std::uint64_t packed, size;
  const std::uint32_t crc;
  std::unique_ptr<inflater> inf; // null for a stored entry
  std::uint32_t stored_crc = 0;
  std::uint64_t text = 0;
  bool started = false, over = false;
};
#endif

} // namespace

std::string cp437_utf8(const std::string &name) {
  static const std::uint16_t high[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
      0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
      0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
      0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
      0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
      0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  std::string to;
  to.reserve(name.size());
  for (const char c : name) {
    const auto b = static_cast<u8>(c);
    append_utf8(to, b < 0x80 ? b : high[b - 0x80]);
  }
  return to;
}

std::string zip_directory(const read_at_fn &read_at, std::uint64_t size,
                          std::vector<payfile::zip_entry> &out) {
  out.clear();
  int error = 0;
  // The end record: in the last 22 bytes, or before a comment of up to 64 KiB;
  // read with Zip64's locator before it.
  const std::size_t tail =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, end_size + 0xFFFF + locator_size));
  if (tail < end_size)
    return damaged("no end record");
  std::vector<u8> back(tail);
  if (!read_exactly(read_at, reinterpret_cast<char *>(back.data()), tail, size - tail, error))
    return failed_read(error);
  std::size_t e = tail - end_size + 1;
  bool found = false;
  while (e-- > 0) {
    const u8 *r = back.data() + e;
    if (r[0] == 'P' && r[1] == 'K' && r[2] == 5 && r[3] == 6 &&
        e + end_size + u16(r + 20) <= tail) {
      found = true;
      break;
    }
  }
  if (!found)
    return damaged("no end record");
  const u8 *r = back.data() + e;
  const std::uint64_t end_at = size - tail + e;
  std::uint64_t count = u16(r + 10), dir_size = u32(r + 12), dir_at = u32(r + 16);
  bool parts = u16(r + 4) != 0 || u16(r + 6) != 0 || u16(r + 8) != count;
  std::uint64_t dir_end = end_at;
  if (e >= locator_size && u32(back.data() + e - locator_size) == 0x07064B50) {
    const u8 *l = back.data() + e - locator_size;
    const std::uint64_t at = u64(l + 8);
    if (u32(l + 4) != 0 || u32(l + 16) > 1)
      parts = true;
    u8 z[end64_size];
    if (at > end_at - locator_size || end_at - locator_size - at < end64_size)
      return damaged("its Zip64 end record is out of place");
    if (!read_exactly(read_at, reinterpret_cast<char *>(z), sizeof z, at, error))
      return failed_read(error);
    if (u32(z) != 0x06064B50)
      return damaged("no Zip64 end record");
    parts = parts || u32(z + 16) != 0 || u32(z + 20) != 0 || u64(z + 24) != u64(z + 32);
    count = u64(z + 32);
    dir_size = u64(z + 40);
    dir_at = u64(z + 48);
    dir_end = at;
  }
  if (parts)
    return "the zip archive is one part of several (spanned or split); join its parts into one "
           "file first";
  if (dir_at > dir_end || dir_end - dir_at < dir_size)
    return damaged("its entries are out of place");
  // Each entry takes 46 bytes at the least, which bounds what is allocated by
  // what the file holds.
  if (count > dir_size / entry_size)
    return damaged("fewer entries than it counts");
  // A size_t of 32 bits holds no directory of 4 GiB.
  if (dir_size > SIZE_MAX / 2)
    return "the zip archive's directory is too large to hold here";
  std::vector<u8> dir(static_cast<std::size_t>(dir_size));
  if (!read_exactly(read_at, reinterpret_cast<char *>(dir.data()), dir.size(), dir_at, error))
    return failed_read(error);
  out.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (dir.size() - at < entry_size || u32(dir.data() + at) != 0x02014B50)
      return damaged("an entry's record is not one");
    const u8 *h = dir.data() + at;
    const std::size_t name_size = u16(h + 28), extra_size = u16(h + 30), comment_size = u16(h + 32);
    if (dir.size() - at - entry_size < name_size + extra_size + comment_size)
      return damaged("an entry's record runs past its end");
    payfile::zip_entry z;
    z.flags = u16(h + 8);
    z.method = u16(h + 10);
    z.crc = u32(h + 16);
    z.packed = u32(h + 20);
    z.size = u32(h + 24);
    z.offset = u32(h + 42);
    const std::string name(reinterpret_cast<const char *>(h + entry_size), name_size);
    // Zip64's sizes, for each field that is all ones, in this order.
    const u8 *x = h + entry_size + name_size;
    for (std::size_t k = 0; k + 4 <= extra_size;) {
      const std::size_t len = u16(x + k + 2);
      if (k + 4 + len > extra_size)
        break;
      if (u16(x + k) == 1) {
        const u8 *v = x + k + 4;
        std::size_t left = len;
        for (std::uint64_t *f : {&z.size, &z.packed, &z.offset}) {
          if (*f != 0xFFFFFFFF)
            continue;
          if (left < 8)
            return damaged("an entry's Zip64 sizes are cut short");
          *f = u64(v);
          v += 8;
          left -= 8;
        }
      }
      k += 4 + len;
    }
    at += entry_size + name_size + extra_size + comment_size;
    // A local header and the data come before the directory.
    if (z.offset > dir_at || dir_at - z.offset < local_size ||
        dir_at - z.offset - local_size < z.packed)
      return damaged("an entry lies out of place");
    if (!name.empty() && name.back() == '/')
      continue;
    z.name = (z.flags & 0x800) != 0 ? name : cp437_utf8(name);
    out.push_back(std::move(z));
  }
  return std::string();
}

} // namespace payfile_codec

namespace payfile {

std::string zip_entries(const input &file, std::vector<zip_entry> &out) {
  return payfile_codec::zip_directory([&file](char *p, std::size_t n, std::uint64_t at,
                                              int &error) { return file.read_at(p, n, at, error); },
                                      file.size(), out);
}

std::string open_entry(const std::shared_ptr<input> &file, const zip_entry &e, decoded &out,
                       const decode_options &opt) {
  const std::string not_read =
      std::string(", which ") + opt.program + " does not read; extract it first";
  if ((e.flags & 1) != 0 || e.method == 99)
    return "an encrypted zip entry" + not_read;
  if (e.method != 0 && e.method != 8)
    return "a zip entry compressed with " + payfile_codec::method_name(e.method) + not_read;
#ifdef PAYFILE_CODEC_ZLIB
  payfile_codec::u8 h[payfile_codec::local_size];
  int error = 0;
  const auto read_at = [&file](char *p, std::size_t n, std::uint64_t at, int &err) {
    return file->read_at(p, n, at, err);
  };
  if (e.offset > file->size() ||
      !payfile_codec::read_exactly(read_at, reinterpret_cast<char *>(h), sizeof h, e.offset, error))
    return error != 0 ? std::string("read error: ") + std::strerror(error)
                      : std::string("the zip data ends early: the file is cut short");
  if (payfile_codec::u32(h) != 0x04034B50)
    return "the zip entry's local header is damaged";
  const std::uint64_t from = e.offset + payfile_codec::local_size + payfile_codec::u16(h + 26) +
                             payfile_codec::u16(h + 28);
  std::unique_ptr<payfile_codec::inflater> inf;
  if (e.method == 8) {
#ifdef PAYFILE_CODEC_ISAL
    inf = payfile_codec::gzip_codec.in_use() == std::string("libisal")
              ? payfile_codec::isal_inflater()
              : payfile_codec::zlib_inflater();
#else
    inf = payfile_codec::zlib_inflater();
#endif
  }
  auto dec = std::make_unique<payfile_codec::entry_decoder>(e, std::move(inf));
  dec->program = opt.program;
  input data;
  const std::uint64_t end = from + e.packed < from ? UINT64_MAX : from + e.packed;
  data.open([file, at = from, end](char *p, std::size_t n, int &err) mutable -> std::ptrdiff_t {
    if (at >= end)
      return 0;
    const std::ptrdiff_t got =
        file->read_at(p, static_cast<std::size_t>(std::min<std::uint64_t>(n, end - at)), at, err);
    at += got > 0 ? static_cast<std::uint64_t>(got) : 0;
    return got;
  });
  dec->raw.open(std::string(), std::move(data), nullptr);
  out.name = "zip";
  out.regular_ = true;
  out.program = opt.program;
  out.ahead_ = std::make_shared<payfile_codec::ahead>(std::move(dec), true);
  const std::shared_ptr<payfile_codec::ahead> a = out.ahead_;
  out.in.open([a](char *p, std::size_t n, int &err) { return a->read(p, n, err); });
  return std::string();
#else
  (void)file;
  (void)out;
  return std::string("a zip entry, which this build of ") + opt.program +
         " cannot read (built without zlib); extract it first";
#endif
}

} // namespace payfile

namespace payfile_codec {

#ifdef PAYFILE_CODEC_ZLIB
extern const codec zip_codec = {"zip",   "a zip archive", 4,       zip_magic, nullptr, "zlib",
                                nullptr, nullptr,         nullptr, true,      true};
#else
extern const codec zip_codec = {"zip",   "a zip archive", 4,       zip_magic, nullptr, "zlib",
                                nullptr, nullptr,         nullptr, true,      false};
#endif

} // namespace payfile_codec
