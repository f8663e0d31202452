#include "linefile.h"

#include "linescan.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

linefile::~linefile() {
  if (f != nullptr)
    fclose(f);
  free(buf);
  free(mask_store);
}

linefile::linefile(linefile &&other) noexcept { swap(other); }

linefile &linefile::operator=(linefile &&other) noexcept {
  linefile gone(std::move(other));
  swap(gone);
  return *this;
}

void linefile::swap(linefile &o) noexcept {
  std::swap(f, o.f);
  std::swap(buf, o.buf);
  std::swap(mask_store, o.mask_store);
  std::swap(classified, o.classified);
  std::swap(cap, o.cap);
  std::swap(pos, o.pos);
  std::swap(avail, o.avail);
  std::swap(len, o.len);
  std::swap(eof, o.eof);
  std::swap(failed, o.failed);
}

bool linefile::open(const string &name) {
  // fopen would cut the name at a NUL byte and open another file.
  if (f != nullptr || name.find('\0') != string::npos)
    return false;
  FILE *nf = fopen(name.c_str(), "r");
  if (nf == nullptr)
    return false;
#ifndef _WIN32
  // Linux opens a directory for reading and fails only at the first read; on
  // Windows the open itself fails, and so it does here.
  struct stat st {};
  if (fstat(fileno(nf), &st) != 0 || S_ISDIR(st.st_mode)) {
    fclose(nf);
    return false;
  }
#endif
  // Blocks go straight from the system into buf; a stdio buffer would copy twice.
  setvbuf(nf, nullptr, _IONBF, 0);
  f = nf;
  pos = avail = len = 0;
  eof = failed = classified = false;
  return true;
}

void linefile::close() {
  if (f == nullptr) {
    failed = true;
    return;
  }
  fclose(f);
  f = nullptr;
  pos = avail = len = 0;
  classified = false;
  // A buffer grown for one long line is not kept for the next file.
  if (cap > block) {
    free(buf);
    buf = nullptr;
    cap = 0;
  }
}

void linefile::classify() {
  // Only a buffer of one block is classified, so that the masks never take more
  // than a fixed share of memory; lines of a grown buffer go the general way.
  classified = false;
  if (cap != block || !linescan::little_endian)
    return;
  if (mask_store == nullptr &&
      (mask_store = static_cast<unsigned char *>(calloc(4, mask_bytes))) == nullptr)
    return;
  const size_t n = (len + 64) / 64;
  for (size_t w = 0; w < n; ++w) {
    const bytemasks m = linescan::classify64(buf + w * 64);
    unsigned char *bits = mask_store + 8 * w;
    memcpy(bits, &m.lf, 8);
    memcpy(bits + mask_bytes, &m.digit, 8);
    memcpy(bits + 2 * mask_bytes, &m.minus, 8);
    memcpy(bits + 3 * mask_bytes, &m.known, 8);
  }
  classified = true;
}

const char *linefile::more() {
  if (f == nullptr || failed)
    return nullptr;
  while (pos >= avail) {
    if (eof || !refill())
      return nullptr;
  }
  return buf + pos;
}

bool linefile::refill() {
  // The unfinished line moves to the front; the buffer grows only when that line
  // fills all of it, by half its size so that a long line costs linear time.
  if (pos > 0) {
    memmove(buf, buf + pos, len - pos);
    len -= pos;
    pos = 0;
  }
  // Once a long line is gone, the buffer goes back to one block.
  if (cap > block && len < block / 2) {
    if (void *nb = realloc(buf, block + 1 + pad)) {
      buf = static_cast<char *>(nb);
      cap = block;
    }
  }
  if (len == cap) {
    // A size that wraps around (a line of gigabytes on a 32-bit system) fails.
    const size_t grown = cap == 0 ? block : cap + cap / 2;
    void *nb = grown > cap && grown <= SIZE_MAX - 1 - pad ? realloc(buf, grown + 1 + pad) : nullptr;
    if (nb == nullptr) {
      failed = true;
      return false;
    }
    buf = static_cast<char *>(nb);
    cap = grown;
  }
  const size_t old = len;
  size_t got = fread(buf + len, 1, cap - len, f);
  if (got == 0 && ferror(f) != 0) {
    failed = true;
    return false;
  }
  if (got == 0)
    eof = true;
  if (void *z = memchr(buf + len, 26, got)) {
    got = static_cast<size_t>(static_cast<char *>(z) - (buf + len));
    eof = true;
  }
  len += got;
  // The sentinel LF, and defined bytes for the scanners that look past an LF.
  buf[len] = '\n';
  memset(buf + len + 1, 0, pad);
  classify();
  if (eof) {
    avail = len;
    return true;
  }
  // Lines up to the last LF are complete; [0, old) held no LF.
  size_t i = len;
  while (i > old && buf[i - 1] != '\n')
    --i;
  avail = i > old ? i : 0;
  return true;
}
