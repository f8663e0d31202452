// The archives other than zip: known by their magics and never read, since
// an archive holds files, not one payment file; each is refused by name, so
// that its bytes are never scanned as text.
#include <cstring>

#include "codec.h"

namespace payfile_codec {
namespace {

// Whether the n bytes at b are a prefix of the `size` bytes of `m`.
bool prefix(const u8 *b, std::size_t n, const char *m, std::size_t size) {
  return std::memcmp(b, m, n < size ? n : size) == 0;
}

// 7z: '7' 'z' BC AF 27 1C.
bool sevenzip_magic(const u8 *b, std::size_t n) { return prefix(b, n, "7z\xBC\xAF\x27\x1C", 6); }

// RAR 4 (52 61 72 21 1A 07 00) and RAR 5 (52 61 72 21 1A 07 01 00): the
// magic_size bytes are RAR 5's; RAR 4's end a byte sooner, what follows it
// (a block's CRC) being anything.
bool rar_magic(const u8 *b, std::size_t n) {
  if (!prefix(b, n, "Rar!\x1A\x07", 6))
    return false;
  if (n < 7)
    return true;
  return b[6] == 0 || (b[6] == 1 && (n < 8 || b[7] == 0));
}

// Cabinet: "MSCF" and its reserved word, zero.
bool cab_magic(const u8 *b, std::size_t n) { return prefix(b, n, "MSCF\0\0\0\0", 8); }

// tar: "ustar" at offset 257, then NUL (POSIX) or a space (GNU's "ustar  ").
// A stream is not held back for it: fewer than 257 bytes may grow into any
// tar, so they are not taken as its start, and a tar from a pipe is known
// when its first read gives the whole header, as a pipe's reads of a file do.
constexpr std::size_t tar_at = 257;
bool tar_magic(const u8 *b, std::size_t n) {
  if (n <= tar_at)
    return false;
  if (!prefix(b + tar_at, n - tar_at, "ustar", 5))
    return false;
  return n < tar_at + 6 || b[tar_at + 5] == 0 || b[tar_at + 5] == ' ';
}

} // namespace

extern const codec sevenzip_codec = {"7z",    "a 7z archive", 6,       sevenzip_magic, nullptr,
                                     nullptr, nullptr,        nullptr, nullptr,        true};
extern const codec rar_codec = {"rar",   "a rar archive", 8,       rar_magic, nullptr,
                                nullptr, nullptr,         nullptr, nullptr,   true};
extern const codec cab_codec = {"cab",   "a cab archive", 8,       cab_magic, nullptr,
                                nullptr, nullptr,         nullptr, nullptr,   true};
extern const codec tar_codec = {"tar",   "a tar archive", tar_at + 6, tar_magic, nullptr,
                                nullptr, nullptr,         nullptr,    nullptr,   true};

} // namespace payfile_codec
