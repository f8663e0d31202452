#include "input.h"

#include <cerrno>
#include <climits>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace payfile {

input::input(input &&other) noexcept { swap(other); }

input &input::operator=(input &&other) noexcept {
  input gone(std::move(other));
  swap(gone);
  return *this;
}

input::~input() { close(); }

void input::swap(input &o) noexcept {
  std::swap(fd, o.fd);
  std::swap(owned, o.owned);
  std::swap(regular, o.regular);
  std::swap(bytes, o.bytes);
}

#ifdef _WIN32

namespace {

// The UTF-16 form of a name that is valid UTF-8; false for any other name.
bool wide(const std::string &name, std::wstring &out) {
  if (name.size() > INT_MAX)
    return false;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                    static_cast<int>(name.size()), nullptr, 0);
  if (n <= 0)
    return false;
  out.assign(static_cast<size_t>(n), L'\0');
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                             static_cast<int>(name.size()), &out[0], n) == n;
}

// Whether an ANSI name survives the round trip through the code page unchanged:
// otherwise the system would map a character it lacks to another (o for ő) and
// open another file.
bool exact_ansi(const std::string &name) {
  if (name.size() > INT_MAX)
    return false;
  const int len = static_cast<int>(name.size());
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), len, nullptr, 0);
  if (n <= 0)
    return false;
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), len, &w[0], n);
  std::string back(name.size() + 1, '\0');
  BOOL lossy = FALSE;
  const int m = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), n, &back[0],
                                    static_cast<int>(back.size()), nullptr, &lossy);
  return !lossy && m == len && back.compare(0, name.size(), name) == 0;
}

} // namespace

int input::open(const std::string &name) {
  if (fd >= 0)
    return EBUSY;
  if (name.empty() || name.find('\0') != std::string::npos)
    return ENOENT;
  std::wstring w;
  int nf = -1;
  if (wide(name, w)) {
    nf = _wopen(w.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  } else {
    if (!exact_ansi(name))
      return ENOENT;
    nf = _open(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  }
  if (nf < 0) {
    const int e = errno;
    // The C runtime says EACCES for a directory; say what it is.
    if (e == EACCES) {
      const DWORD a = w.empty() ? GetFileAttributesA(name.c_str()) : GetFileAttributesW(w.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EISDIR;
    }
    return e != 0 ? e : ENOENT;
  }
  struct _stat64 st {};
  if (_fstat64(nf, &st) != 0) {
    const int e = errno;
    _close(nf);
    return e;
  }
  fd = nf;
  owned = true;
  regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  bytes = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  return 0;
}

int input::open_stdin() {
  if (fd >= 0)
    return EBUSY;
  _setmode(0, _O_BINARY);
  fd = 0;
  owned = false;
  struct _stat64 st {};
  regular = _fstat64(0, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
  bytes = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  // A redirected file may not start at its beginning; positional reads would
  // then read the wrong bytes.
  if (regular && _lseeki64(0, 0, SEEK_CUR) != 0)
    regular = false;
  return 0;
}

void input::close() {
  if (fd >= 0 && owned)
    _close(fd);
  fd = -1;
  owned = regular = false;
  bytes = 0;
}

std::ptrdiff_t input::read(char *p, std::size_t n, int &error) {
  const unsigned ask = n > (1u << 30) ? 1u << 30 : static_cast<unsigned>(n);
  const int got = _read(fd, p, ask);
  if (got < 0)
    error = errno;
  return got;
}

std::ptrdiff_t input::read_at(char *p, std::size_t n, std::uint64_t offset, int &error) const {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD ask = n > (1u << 30) ? 1u << 30 : static_cast<DWORD>(n);
  if (!ReadFile(h, p, ask, &got, &at)) {
    const DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF)
      return 0;
    error = EIO;
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

#else

int input::open(const std::string &name) {
  if (fd >= 0)
    return EBUSY;
  // The system would cut the name at a NUL byte and open another file.
  if (name.empty() || name.find('\0') != std::string::npos)
    return ENOENT;
  int nf;
  do
    nf = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  while (nf < 0 && errno == EINTR);
  if (nf < 0)
    return errno;
  struct stat st {};
  if (fstat(nf, &st) != 0) {
    const int e = errno;
    ::close(nf);
    return e;
  }
  // Linux opens a directory for reading and fails only at the first read.
  if (S_ISDIR(st.st_mode)) {
    ::close(nf);
    return EISDIR;
  }
  fd = nf;
  owned = true;
  regular = S_ISREG(st.st_mode);
  bytes = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  return 0;
}

int input::open_stdin() {
  if (fd >= 0)
    return EBUSY;
  fd = 0;
  owned = false;
  struct stat st {};
  if (fstat(0, &st) != 0)
    return errno;
  if (S_ISDIR(st.st_mode))
    return EISDIR;
  regular = S_ISREG(st.st_mode);
  bytes = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  // A redirected file may not start at its beginning; positional reads would
  // then read the wrong bytes.
  if (regular && lseek(0, 0, SEEK_CUR) != 0)
    regular = false;
  return 0;
}

void input::close() {
  if (fd >= 0 && owned)
    ::close(fd);
  fd = -1;
  owned = regular = false;
  bytes = 0;
}

std::ptrdiff_t input::read(char *p, std::size_t n, int &error) {
  for (;;) {
    const ssize_t got = ::read(fd, p, n > (size_t(1) << 30) ? size_t(1) << 30 : n);
    if (got >= 0)
      return got;
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

std::ptrdiff_t input::read_at(char *p, std::size_t n, std::uint64_t offset, int &error) const {
  for (;;) {
    const ssize_t got =
        ::pread(fd, p, n > (size_t(1) << 30) ? size_t(1) << 30 : n, static_cast<off_t>(offset));
    if (got >= 0)
      return got;
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

#endif

} // namespace payfile
