#include "linefile.h"

#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Large enough that the per-line work dwarfs the per-block work, small enough to
// stay in the second-level cache while the lines in it are parsed.
constexpr size_t block = size_t(1) << 18;

// On Windows the C runtime's text mode has already folded CR LF to LF and stopped
// at byte 26. Folding a second time would be wrong: the bytes CR CR LF arrive as
// CR LF, a line holding one CR, which must not become an empty line.
#ifdef _WIN32
constexpr bool fold_crlf = false;
#else
constexpr bool fold_crlf = true;
#endif

} // namespace

linefile::~linefile() {
  if (f != nullptr)
    fclose(f);
  free(buf);
}

bool linefile::open(const string &name) {
  // A name with a NUL byte in it names no file; fopen would open its prefix.
  if (f != nullptr || name.find('\0') != string::npos)
    return false;
  FILE *nf = fopen(name.c_str(), "r");
  if (nf == nullptr)
    return false;
#ifndef _WIN32
  // Linux opens a directory for reading and fails only at the first read; on the
  // target platform the open itself fails, and so does it here.
  struct stat st {};
  if (fstat(fileno(nf), &st) != 0 || S_ISDIR(st.st_mode)) {
    fclose(nf);
    return false;
  }
#endif
  // Blocks go straight from the system into buf; a stdio buffer would copy twice.
  setvbuf(nf, nullptr, _IONBF, 0);
  f = nf;
  pos = len = seen = 0;
  eof = failed = false;
  return true;
}

void linefile::close() {
  if (f == nullptr) {
    failed = true;
    return;
  }
  fclose(f);
  f = nullptr;
  pos = len = seen = 0;
  // A buffer grown for one long line is not kept for the next file.
  if (cap > block) {
    free(buf);
    buf = nullptr;
    cap = 0;
  }
}

bool linefile::getline(const char *&b, const char *&e) {
  if (f == nullptr || failed)
    return false;
  char *lf = nullptr;
  while (seen == len ||
         (lf = static_cast<char *>(memchr(buf + seen, '\n', len - seen))) == nullptr) {
    seen = len;
    if (eof) {
      if (pos == len)
        return false;
      b = buf + pos;
      buf[len] = '\n';
      e = buf + len;
      pos = len;
      return true;
    }
    if (!refill())
      return false;
  }
  b = buf + pos;
  pos = seen = static_cast<size_t>(lf - buf) + 1;
  if (fold_crlf && lf > b && lf[-1] == '\r')
    *--lf = '\n';
  e = lf;
  return true;
}

bool linefile::refill() {
  // The unfinished line moves to the front; the buffer grows only when that line
  // fills all of it, by half its size so that a long line costs linear time.
  if (pos > 0) {
    memmove(buf, buf + pos, len - pos);
    len -= pos;
    seen -= pos;
    pos = 0;
  }
  if (len == cap) {
    size_t grown = cap == 0 ? block : cap + cap / 2;
    void *nb = grown > cap ? realloc(buf, grown + pad) : nullptr;
    if (nb == nullptr) {
      failed = true;
      return false;
    }
    buf = static_cast<char *>(nb);
    // Scanners may look up to pad bytes past a line; those bytes are defined.
    memset(buf + cap, 0, grown + pad - cap);
    cap = grown;
  }
  size_t got = fread(buf + len, 1, cap - len, f);
  if (got == 0) {
    if (ferror(f) != 0)
      failed = true;
    else
      eof = true;
    return !failed;
  }
  if (void *z = memchr(buf + len, 26, got)) {
    got = static_cast<size_t>(static_cast<char *>(z) - (buf + len));
    eof = true;
  }
  len += got;
  return true;
}
