#include "payfile/input.h"

#include "fault.h"

#include <cerrno>
#include <climits>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winternl.h>
#else
#include <fcntl.h>
#include <poll.h>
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
  std::swap(at, o.at);
  std::swap(source, o.source);
  std::swap(source_ready, o.source_ready);
  std::swap(source_terminal, o.source_terminal);
}

int input::open(source_fn from, std::function<bool()> ready, bool terminal) {
  if (is_open())
    return EBUSY;
  if (!from)
    return EINVAL;
  source = std::move(from);
  source_ready = std::move(ready);
  source_terminal = terminal;
  regular = false;
  bytes = at = 0;
  return 0;
}

void input::close() {
  if (fd >= 0 && owned)
    close_fd();
  fd = -1;
  owned = regular = false;
  bytes = at = 0;
  source = nullptr;
  source_ready = nullptr;
  source_terminal = false;
}

std::ptrdiff_t input::read(char *p, std::size_t n, int &error) {
  n = payfile_internal::allowed(at, n, error);
  if (n == 0 && error != 0)
    return -1;
  const std::ptrdiff_t got = source ? source(p, n, error) : read_fd(p, n, error);
  if (got > 0)
    at += static_cast<std::uint64_t>(got);
  return got;
}

#ifdef _WIN32

namespace {

// The UTF-16 form of a name that is valid UTF-8: no overlong form, no surrogate
// code point, nothing past U+10FFFF. False for any other name. Decoded here, not by
// MultiByteToWideChar, whose strictness has differed between Windows versions: a
// lenient decoder takes an overlong or surrogate form for the character it spells
// and so opens another file.
bool from_utf8(const std::string &name, std::wstring &out) {
  out.clear();
  out.reserve(name.size());
  const size_t n = name.size();
  for (size_t i = 0; i < n;) {
    const unsigned b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      out += static_cast<wchar_t>(b);
      ++i;
      continue;
    }
    size_t len;
    unsigned cp, least;
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (n - i < len)
      return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned c = static_cast<unsigned char>(name[i + k]);
      if ((c & 0xC0) != 0x80)
        return false;
      cp = cp << 6 | (c & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (cp >> 10));
      out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
    i += len;
  }
  return true;
}

// The UTF-16 form of a name in the ANSI code page. False unless every byte
// sequence is a character of the code page and those characters give back exactly
// the same bytes, so that no two names come to one file. The conversion is made
// here and the file opened by its result: the C runtime's narrow open converts
// again on its own terms (the OEM code page after SetFileApisToOEM, UTF-8 under a
// UTF-8 locale), which this check would not describe.
bool from_ansi(const std::string &name, std::wstring &out) {
  if (name.size() > INT_MAX / 4)
    return false;
  const int len = static_cast<int>(name.size());
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), len, nullptr, 0);
  if (n <= 0)
    return false;
  out.assign(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), len, &out[0], n) != n)
    return false;
  // No flags: some code pages (UTF-8 among them) refuse WC_NO_BEST_FIT_CHARS and
  // the default-character report. The byte comparison decides: a best-fit
  // character cannot give back the bytes it was not made from.
  const int m = WideCharToMultiByte(CP_ACP, 0, out.data(), n, nullptr, 0, nullptr, nullptr);
  if (m != len)
    return false;
  std::string back(static_cast<size_t>(m), '\0');
  return WideCharToMultiByte(CP_ACP, 0, out.data(), n, &back[0], m, nullptr, nullptr) == m &&
         back == name;
}

} // namespace

int input::open(const std::string &name) {
  if (is_open())
    return EBUSY;
  // The system would cut the name at a NUL byte and open another file.
  if (name.empty() || name.find('\0') != std::string::npos)
    return ENOENT;
  // A valid UTF-8 name is taken as UTF-8 even when its bytes also spell another
  // name in the ANSI code page; no second reading is tried when it is not there.
  std::wstring w;
  if (!from_utf8(name, w) && !from_ansi(name, w))
    return ENOENT;
  const int nf = _wopen(w.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (nf < 0) {
    const int e = errno;
    const DWORD why = GetLastError();
    // The C runtime says EACCES for a file that another program holds open
    // without sharing it, as for a file it may not read.
    if (e == EACCES && (why == ERROR_SHARING_VIOLATION || why == ERROR_LOCK_VIOLATION))
      return ETXTBSY;
    // The C runtime says EACCES for a directory; say what it is.
    if (e == EACCES) {
      const DWORD a = GetFileAttributesW(w.c_str());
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
  // A directory is no file to read, however the system came to open it.
  if ((st.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(nf);
    return EISDIR;
  }
  fd = nf;
  owned = true;
  regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  bytes = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  return 0;
}

int input::open_stdin() {
  if (is_open())
    return EBUSY;
  // Nothing is taken until the check has passed: a failed open leaves the
  // input closed.
  struct _stat64 st {};
  if (_fstat64(0, &st) != 0)
    return errno != 0 ? errno : EBADF;
  _setmode(0, _O_BINARY);
  fd = 0;
  owned = false;
  regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  bytes = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  // A redirected file may not start at its beginning; positional reads would
  // then read the wrong bytes.
  if (regular && _lseeki64(0, 0, SEEK_CUR) != 0)
    regular = false;
  return 0;
}

void input::close_fd() { _close(fd); }

std::ptrdiff_t input::read_fd(char *p, std::size_t n, int &error) {
  // ReadFile at an offset moves the handle's position too: a regular file is
  // read forward at offsets as well, so that read_at leaves `at` as it was.
  if (regular)
    return read_at(p, n, at, error);
  const unsigned ask = n > (1u << 30) ? 1u << 30 : static_cast<unsigned>(n);
  const int got = _read(fd, p, ask);
  if (got < 0)
    error = errno;
  return got;
}

std::uint64_t input::size_now() const {
  struct _stat64 st {};
  if (fd < 0 || !regular || _fstat64(fd, &st) != 0)
    return payfile_internal::seen_size(bytes);
  return payfile_internal::seen_size(static_cast<std::uint64_t>(st.st_size));
}

namespace {

// The system's own positional read, which ReadFile with an OVERLAPPED offset
// calls. That passes the OVERLAPPED on as the value of a completion, and Wine
// asks its server, which every thread shares, for the file's completion port
// on every such read (20 to 50 us): called directly, with no completion value,
// the read is the file's pread alone. A synchronous handle, as _wopen gives,
// is read at the offset and the call returns when it is done.
using nt_read_file = LONG(WINAPI *)(HANDLE file, HANDLE event, void *apc, void *apc_context,
                                    IO_STATUS_BLOCK *io, void *buffer, ULONG length,
                                    LARGE_INTEGER *offset, ULONG *key);

nt_read_file find_nt_read_file() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr ? nullptr
                          : reinterpret_cast<nt_read_file>(
                                reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtReadFile")));
}

constexpr LONG status_end_of_file = static_cast<LONG>(0xC0000011);

} // namespace

std::ptrdiff_t input::read_at(char *p, std::size_t n, std::uint64_t offset, int &error) const {
  n = payfile_internal::allowed(offset, n, error);
  if (n == 0 && error != 0)
    return -1;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  const DWORD ask = n > (1u << 30) ? 1u << 30 : static_cast<DWORD>(n);
  static const nt_read_file nt_read = find_nt_read_file();
  if (nt_read != nullptr) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER where;
    where.QuadPart = static_cast<LONGLONG>(offset);
    const LONG status = nt_read(h, nullptr, nullptr, nullptr, &io, p, ask, &where, nullptr);
    if (status == status_end_of_file)
      return 0;
    if (status != 0) { // as ReadFile fails, with STATUS_PENDING too
      error = EIO;
      return -1;
    }
    return static_cast<std::ptrdiff_t>(io.Information);
  }
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(h, p, ask, &got, &where)) {
    const DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF)
      return 0;
    error = EIO;
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

bool input::ready() const {
  if (source)
    return !source_ready || source_ready();
  if (regular || fd < 0)
    return true;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  switch (GetFileType(h)) {
  case FILE_TYPE_PIPE: {
    DWORD avail = 0;
    if (PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) != 0)
      return avail > 0;
    // A pipe whose writer has gone: its read returns at once. Any other
    // failure (Wine's pipes cannot be peeked) says nothing: taken as a wait.
    return GetLastError() == ERROR_BROKEN_PIPE;
  }
  case FILE_TYPE_CHAR:
    return false;
  default:
    return true;
  }
}

bool input::terminal() const {
  if (source)
    return source_terminal;
  return fd >= 0 && !regular &&
         GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_CHAR;
}

#else

int input::open(const std::string &name) {
  if (is_open())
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
  if (is_open())
    return EBUSY;
  // Nothing is taken until every check has passed: a failed open leaves the
  // input closed.
  struct stat st {};
  if (fstat(0, &st) != 0)
    return errno;
  if (S_ISDIR(st.st_mode))
    return EISDIR;
  fd = 0;
  owned = false;
  regular = S_ISREG(st.st_mode);
  bytes = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  // A redirected file may not start at its beginning; positional reads would
  // then read the wrong bytes.
  if (regular && lseek(0, 0, SEEK_CUR) != 0)
    regular = false;
  return 0;
}

void input::close_fd() { ::close(fd); }

std::ptrdiff_t input::read_fd(char *p, std::size_t n, int &error) {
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

std::uint64_t input::size_now() const {
  struct stat st {};
  if (fd < 0 || !regular || fstat(fd, &st) != 0)
    return payfile_internal::seen_size(bytes);
  return payfile_internal::seen_size(static_cast<std::uint64_t>(st.st_size));
}

std::ptrdiff_t input::read_at(char *p, std::size_t n, std::uint64_t offset, int &error) const {
  n = payfile_internal::allowed(offset, n, error);
  if (n == 0 && error != 0)
    return -1;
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

bool input::ready() const {
  if (source)
    return !source_ready || source_ready();
  if (regular || fd < 0)
    return true;
  pollfd p{fd, POLLIN, 0};
  int n;
  do
    n = poll(&p, 1, 0);
  while (n < 0 && errno == EINTR);
  // An error or a hang-up shows in the read itself, at once.
  return n != 0;
}

bool input::terminal() const {
  if (source)
    return source_terminal;
  return fd >= 0 && !regular && isatty(fd) != 0;
}

#endif

} // namespace payfile

namespace payfile_internal {

std::uint64_t line_cap() {
  static const std::uint64_t cap = [] {
    std::uint64_t total = 0;
#ifdef _WIN32
    MEMORYSTATUSEX m{};
    m.dwLength = sizeof m;
    if (GlobalMemoryStatusEx(&m))
      total = m.ullTotalPhys;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0)
      total = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
#endif
    return total > 0 ? total / 2 : UINT64_MAX;
  }();
  return cap;
}

} // namespace payfile_internal
