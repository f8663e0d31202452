// gzip (RFC 1952): members one after another, as `cat a.gz b.gz` makes, each
// checked by its CRC-32 and length; zero bytes after the last are padding,
// which gzip lets be too. The inflate is ISA-L's where the build has it, else
// zlib's (gzip.h); PAYFILE_GZIP=zlib forces zlib's where both are built.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gzip.h"

namespace payfile_codec {
namespace {

// 1F 8B.
bool gzip_magic(const u8 *b, std::size_t n) {
  return (n < 1 || b[0] == 0x1F) && (n < 2 || b[1] == 0x8B);
}

// The same words whichever inflate found it.
const char *words(inflater::result r) {
  switch (r) {
  case inflater::bad_header:
    return "invalid header";
  case inflater::data_check:
    return "incorrect data check";
  case inflater::length_check:
    return "incorrect length check";
  default:
    return "invalid deflate data";
  }
}

class gzip_decoder : public decoder {
public:
  explicit gzip_decoder(std::unique_ptr<inflater> i) : decoder("gzip"), inf(std::move(i)) {}

protected:
  std::size_t fill(char *p, std::size_t n) override {
    if (!started) {
      started = true;
      if (!inf->start()) {
        fail_memory();
        return 0;
      }
    }
    std::size_t made = 0;
    while (made < n && state != over && !failed()) {
      if (state == between) {
        next_member();
        continue;
      }
      int error = 0;
      if (!raw.want(1, error)) {
        fail_read(error);
        break;
      }
      if (raw.ready() == 0) {
        fail_cut();
        break;
      }
      std::size_t taken = 0, out = 0;
      const inflater::result r =
          inf->step(raw.at(), raw.ready(), taken, reinterpret_cast<u8 *>(p) + made, n - made, out);
      raw.take(taken);
      made += out;
      if (r == inflater::member_end)
        state = one ? over : between;
      else if (r == inflater::no_memory)
        fail_memory();
      else if (r != inflater::more)
        fail_corrupt(words(r));
    }
    return made;
  }

private:
  // After a member: another one, zero bytes to the end, or bytes that are
  // not gzip.
  void next_member() {
    int error = 0;
    if (!raw.want(2, error)) {
      fail_read(error);
      return;
    }
    if (raw.ready() == 0) {
      state = over;
      return;
    }
    if (gzip_magic(raw.at(), std::min<std::size_t>(raw.ready(), 2))) {
      inf->reset();
      state = member; // a magic cut short is a member cut short
      return;
    }
    trailing(true);
    state = over;
  }

  std::unique_ptr<inflater> inf;
  bool started = false;
  enum { member, between, over } state = member;
};

std::unique_ptr<decoder> make_gzip() {
#ifdef PAYFILE_CODEC_ISAL
  const char *force = std::getenv("PAYFILE_GZIP");
  if (force == nullptr || std::strcmp(force, "zlib") != 0)
    return std::make_unique<gzip_decoder>(isal_inflater());
#endif
  return std::make_unique<gzip_decoder>(zlib_inflater());
}

} // namespace

#if defined(PAYFILE_CODEC_ZLIB) || defined(PAYFILE_CODEC_ISAL)
extern const codec gzip_codec = {"gzip", "a gzip file", 2, gzip_magic, make_gzip, "zlib", nullptr};
#else
extern const codec gzip_codec = {"gzip", "a gzip file", 2, gzip_magic, nullptr, "zlib", nullptr};
#endif

} // namespace payfile_codec
