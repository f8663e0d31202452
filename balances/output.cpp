#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "progress.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#endif

namespace {
std::atomic<bool> failed_write{false};
// Messages are written in blocks of about this many bytes.
constexpr std::size_t block = std::size_t(1) << 16;
// Set when standard output is a console: what it holds goes out before every
// message, as a terminal's lines do on Linux, where standard output to a
// terminal is written line by line.
std::atomic<bool> out_console{false};
} // namespace

const std::atomic<bool> &write_failed() { return failed_write; }

// On Windows standard output is binary, the printers having made the line
// ends: in text mode the C library makes them itself and writes 2 KiB at a
// time, and to a character device (a console, NUL) it gives no buffer and
// writes what a write leaves below 4 KiB a byte at a time, each byte asking the
// system whether the device is a console.
// A file or pipe keeps the large blocks; a console takes them too, flushed
// before each message (standard_error::put) so that a file's balances come
// before its summary, in file order.
standard_output::standard_output() {
#ifdef _WIN32
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  std::setvbuf(stdout, nullptr, _IOFBF, std::size_t(1) << 16);
  DWORD mode = 0;
  out_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#endif
}

void standard_output::write(const char *p, std::size_t n) { put(p, n); }

void standard_output::write_lines(const std::string &text) {
#ifdef _WIN32
  std::string made;
  made.reserve(text.size() + text.size() / 16);
  for (const char c : text)
    if (c == '\n')
      made += line_end;
    else
      made += c;
  put(made.data(), made.size());
#else
  put(text.data(), text.size());
#endif
}

void standard_output::put(const char *p, std::size_t n) {
  if (!good || n == 0)
    return;
  errno = 0;
  if (std::fwrite(p, 1, n, stdout) != n)
    fail();
}

// On Windows a pipe whose reader has gone fails a write with ERROR_NO_DATA (or
// ERROR_BROKEN_PIPE; Wine: ERROR_PIPE_NOT_CONNECTED), which the C library
// tells as EINVAL or EPIPE and does not always leave in GetLastError: a failed
// write to a pipe with one of these is kept as EPIPE, a broken pipe.
void standard_output::fail() {
  good = false;
  failed = errno;
#ifdef _WIN32
  const DWORD e = GetLastError();
  const bool gone = e == ERROR_NO_DATA || e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED ||
                    failed == EINVAL || failed == EPIPE;
  if (gone && GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE)
    failed = EPIPE;
#endif
  failed_write = true;
}

bool standard_output::finish() {
  if (!good)
    return false;
  errno = 0;
  if (std::fflush(stdout) != 0)
    fail();
  return good;
}

standard_error::standard_error(progress &p) : shows(p) { held.reserve(2 * block); }

// Never more than the room held: a message short of memory is still told.
void standard_error::write(const char *p, std::size_t n) {
  if (!ok())
    return;
  if (held.size() + n > held.capacity())
    flush();
  if (n >= block) {
    flush(); // what is held goes first
    put(p, n);
    return;
  }
  held.append(p, n);
  if (held.size() >= block)
    flush();
}

void standard_error::flush() {
  if (held.empty())
    return;
  put(held.data(), held.size());
  held.clear();
}

void standard_error::put(const char *p, std::size_t n) {
  if (!ok())
    return;
  shows.write([this, p, n] {
    // The writer of the message is the one file that writes standard output.
    if (out_console.load(std::memory_order_relaxed))
      std::fflush(stdout);
    if (std::fwrite(p, 1, n, stderr) != n || std::fflush(stderr) != 0) {
      good = false;
      failed_write = true;
    }
  });
}

void tell_write_error(int error) {
#ifdef _WIN32
  // Windows has no SIGPIPE: a reader that has read enough (findstr, more,
  // head) closes the pipe, and the run ends there without a word.
  if (error == EPIPE)
    return;
#endif
  if (error != 0)
    std::fprintf(stderr, "balances: cannot write the output: %s\n", std::strerror(error));
  else
    std::fputs("balances: cannot write the output\n", stderr);
}
