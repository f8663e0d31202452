#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#include <sys/stat.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// How the line is erased: by an escape where the terminal takes them, else by
// spaces over it. Read by the signal handler, so plain data.
char erase_text[512] = "\r\033[K";
std::size_t erase_size = 4;
std::atomic<bool> on_screen{false};

#ifdef _WIN32

HANDLE err_handle() { return GetStdHandle(STD_ERROR_HANDLE); }

bool console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

unsigned width() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(err_handle(), &info) == 0)
    return 0;
  return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

BOOL WINAPI on_break(DWORD) {
  if (on_screen.load()) {
    DWORD n = 0;
    WriteFile(err_handle(), erase_text, static_cast<DWORD>(erase_size), &n, nullptr);
  }
  return FALSE; // the default handler ends the process
}

DWORD old_mode = 0;
bool mode_set = false;

// A console takes escapes once VT processing is on; where it cannot be turned
// on the line is erased with spaces.
void prepare_terminal() {
  HANDLE h = err_handle();
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode) == 0)
    return;
  if (SetConsoleMode(h, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */) != 0) {
    old_mode = mode;
    mode_set = true;
    return;
  }
  unsigned w = width();
  if (w == 0 || w + 2 > sizeof erase_text)
    w = sizeof erase_text - 2;
  erase_text[0] = '\r';
  std::memset(erase_text + 1, ' ', w - 1);
  erase_text[w] = '\r';
  erase_size = w + 1;
}

void restore_terminal() {
  if (mode_set)
    SetConsoleMode(err_handle(), old_mode);
  mode_set = false;
}

void catch_signals() { SetConsoleCtrlHandler(on_break, TRUE); }

void release_signals() {}

// A process has one console, and no job control.
bool foreground() { return true; }

// Character devices are told apart by their handle only.
bool same_file(int a, int b) {
  const auto handle = [](int fd) {
    return GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  };
  const HANDLE ha = handle(a), hb = handle(b);
  if (ha == hb || (console(STD_OUTPUT_HANDLE) && console(STD_ERROR_HANDLE)))
    return true;
  const DWORD ta = GetFileType(ha), tb = GetFileType(hb);
  if (ta != tb)
    return false;
  // Two handles of one pipe cannot be told from two pipes: taken as one.
  if (ta == FILE_TYPE_PIPE)
    return true;
  if (ta != FILE_TYPE_DISK)
    return false;
  // A disk file by its volume and file id; where neither way tells them (Wine
  // answers GetFileInformationByHandle on its standard handles with an invalid
  // handle error) the two are taken as possibly one file.
  FILE_ID_INFO xa{}, xb{};
  if (GetFileInformationByHandleEx(ha, FileIdInfo, &xa, sizeof xa) != 0 &&
      GetFileInformationByHandleEx(hb, FileIdInfo, &xb, sizeof xb) != 0)
    return xa.VolumeSerialNumber == xb.VolumeSerialNumber &&
           std::memcmp(&xa.FileId, &xb.FileId, sizeof xa.FileId) == 0;
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (GetFileInformationByHandle(ha, &ia) == 0 || GetFileInformationByHandle(hb, &ib) == 0)
    return true;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// The size of a regular file named in UTF-8 (else in the ANSI code page).
bool size_of(const std::string &name, std::uint64_t &size) {
  struct _stat64 st {};
  int r;
  if (name == "-") {
    r = _fstat64(0, &st);
  } else {
    UINT page = CP_UTF8;
    int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, name.data(),
                                static_cast<int>(name.size()), nullptr, 0);
    if (n <= 0) {
      page = CP_ACP;
      n = MultiByteToWideChar(page, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    }
    if (n <= 0)
      return true; // not opened either: nothing read
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(page, 0, name.data(), static_cast<int>(name.size()), &w[0], n);
    r = _wstat64(w.c_str(), &st);
  }
  if (r != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
    size = 0;
    return true;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return (st.st_mode & _S_IFMT) == _S_IFREG;
}

#else

unsigned width() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0)
    return 0;
  return ws.ws_col;
}

void on_signal(int sig) {
  if (on_screen.load())
    (void)!::write(STDERR_FILENO, erase_text, erase_size);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void on_stop(int);

void catch_stop() {
  struct sigaction a {};
  a.sa_handler = on_stop;
  sigemptyset(&a.sa_mask);
  sigaction(SIGTSTP, &a, nullptr);
}

// Ctrl-Z: the line is erased, and the process stops as it would have; once it
// goes on, the drawing thread draws again while it is in the foreground.
void on_stop(int) {
  const int e = errno;
  if (on_screen.exchange(false))
    (void)!::write(STDERR_FILENO, erase_text, erase_size);
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
  raise(SIGTSTP);
  catch_stop();
  errno = e;
}

void prepare_terminal() {}
void restore_terminal() {}

// The signals whose handlers erase the line: taken by the drawing thread alone,
// blocked in the others (which the thread that made the display starts, or
// starts the starters of) and while the line is drawn, so that none comes
// between a look at the foreground and the drawing, or between the drawing and
// its mark. SIGPIPE comes to the thread that wrote, and is left alone.
sigset_t drawing_signals() {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
    sigaddset(&s, sig);
  return s;
}

sigset_t old_mask;
bool masked = false, stop_caught = false;

// A signal that was ignored stays so: a job started in the background ignores
// Ctrl-C, and must go on doing so.
void catch_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
      std::signal(sig, on_signal);
  }
  const sigset_t s = drawing_signals();
  masked = pthread_sigmask(SIG_BLOCK, &s, &old_mask) == 0;
  struct sigaction was {};
  if (sigaction(SIGTSTP, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
    catch_stop();
    stop_caught = true;
  }
}

// After the drawing thread has ended: Ctrl-Z stops the process at once again.
void release_signals() {
  if (stop_caught)
    std::signal(SIGTSTP, SIG_DFL);
  if (masked)
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  masked = stop_caught = false;
}

// Whether the process may draw on its terminal: its process group is the
// terminal's foreground one. Standard error that is no terminal is drawn on.
bool foreground() {
  const pid_t g = tcgetpgrp(STDERR_FILENO);
  return g < 0 || g == getpgrp();
}

bool same_file(int a, int b) {
  struct stat sa {
  }, sb{};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0)
    return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
    return true;
  // One terminal by two names, /dev/tty and its own.
  return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev && isatty(a) != 0 &&
         isatty(b) != 0;
}

bool size_of(const std::string &name, std::uint64_t &size) {
  struct stat st {};
  off_t at = 0;
  if (name == "-") {
    if (fstat(0, &st) != 0)
      return false;
    at = lseek(0, 0, SEEK_CUR);
  } else if (stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    size = 0; // nothing read of it
    return true;
  }
  if (!S_ISREG(st.st_mode))
    return false;
  size = static_cast<std::uint64_t>(st.st_size - (at > 0 && at < st.st_size ? at : 0));
  return true;
}

#endif

bool terminal(int fd) {
#ifdef _WIN32
  // _isatty holds for every character device, NUL too: a console is one that
  // has a console mode.
  return console(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
#else
  return isatty(fd) != 0;
#endif
}

// "12.3 MB"
std::string megabytes(double bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MB", bytes / 1e6);
  return b;
}

} // namespace

bool progress_allowed(int when, bool reads_stdin) {
  if (when == 0 || same_file(1, 2) || (reads_stdin && terminal(0)))
    return false;
  return when == 2 || terminal(2);
}

std::uint64_t total_size(const std::vector<std::string> &files) {
  std::uint64_t sum = 0;
  for (const std::string &f : files) {
    std::uint64_t n = 0;
    if (!size_of(f, n))
      return 0;
    sum += n;
  }
  if (files.empty()) {
    std::uint64_t n = 0;
    return size_of("-", n) ? n : 0;
  }
  return sum;
}

std::string progress_line(const progress_figures &f, unsigned width) {
  const bool known = f.total > 0;
  std::string bytes = megabytes(static_cast<double>(f.bytes)), of, percent, rate, left;
  char b[48];
  if (known) {
    of = " of " + megabytes(static_cast<double>(f.total));
    std::snprintf(
        b, sizeof b, "%.0f%%",
        std::min(100.0, 100.0 * static_cast<double>(f.bytes) / static_cast<double>(f.total)));
    percent = b;
  }
  if (f.rate >= 0) {
    const double mb = f.rate / 1e6;
    std::snprintf(b, sizeof b, mb < 10 ? "%.1f MB/s" : "%.0f MB/s", mb);
    rate = b;
  }
  if (known && f.left >= 0) {
    // Rounded up: a run with work left never says 0 s.
    if (f.left < 100)
      std::snprintf(b, sizeof b, "%.0f s left", std::ceil(f.left));
    else
      std::snprintf(b, sizeof b, "%.0f min left", std::ceil(f.left / 60));
    left = b;
  }
  // What each try shows, most first: the figures left out in turn.
  enum : unsigned { head = 1, count = 2, total = 4, share = 8, speed = 16, eta = 32 };
  static constexpr unsigned tries[] = {head | count | total | share | speed | eta,
                                       head | count | total | share | eta,
                                       head | count | share | eta,
                                       count | share | eta,
                                       share | eta,
                                       share,
                                       0};
  const unsigned room = width > 1 ? width - 1 : width == 1 ? 0 : ~0u;
  for (unsigned t : tries) {
    if (!known)
      t = t & (head | count | speed);
    std::string line = t & head ? "balances: " : "";
    if (t & count) {
      line += bytes;
      if ((t & total) != 0 && known)
        line += of;
      if ((t & share) != 0 && known)
        line += " (" + percent + ")";
    } else if ((t & share) != 0 && known) {
      line += percent;
    }
    const auto more = [&line](const std::string &s) {
      if (s.empty())
        return;
      if (!line.empty() && line.back() != ' ')
        line += ", ";
      line += s;
    };
    if (t & speed)
      more(rate);
    if (t & eta)
      more(left);
    if (line == "balances: ")
      line.clear();
    if (line.size() <= room)
      return line;
  }
  return std::string();
}

progress::progress(bool draw, bool at_once, unsigned n)
    : slots(n), counters(new std::atomic<std::uint64_t>[n]) {
  for (unsigned i = 0; i < n; ++i)
    counters[i] = 0;
  if (!draw)
    return;
  samples.reserve(64);
  samples.push_back({0, 0});
  prepare_terminal();
  catch_signals();
  try {
    thread = std::thread([this, at_once] { loop(at_once); });
  } catch (const std::system_error &) {
    // No display, the same result.
    release_signals();
  }
}

progress::~progress() { stop(); }

void progress::stop() {
  if (!thread.joinable())
    return;
  {
    std::lock_guard<std::mutex> lock(mu);
    done_flag = true;
  }
  wake.notify_all();
  thread.join();
  release_signals();
  restore_terminal();
}

void progress::erase() {
  if (!on_screen.exchange(false))
    return;
  std::fwrite(erase_text, 1, erase_size, stderr);
  std::fflush(stderr);
}

void progress::loop(bool at_once) {
#ifndef _WIN32
  const sigset_t mine = drawing_signals();
  pthread_sigmask(SIG_UNBLOCK, &mine, nullptr);
#endif
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mu);
  bool drawn = false;
  for (;;) {
    const bool end =
        wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_flag; });
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (at_once || s > 1.0 || (end && drawn)) {
      draw(s, end);
      drawn = true;
    }
    if (end)
      break;
  }
  erase();
}

void progress::draw(double s, bool end) {
  std::uint64_t bytes = done.load(std::memory_order_relaxed);
  for (unsigned i = 0; i < slots; ++i)
    bytes += counters[i].load(std::memory_order_relaxed);
  progress_figures f;
  f.total = total.load(std::memory_order_relaxed);
  // A finished file's count moves from its slot to `done`: it may be missed
  // for a moment, and is never shown going back. Nor past a total that was
  // known before the reading (a file that grows).
  bytes = std::max(bytes, shown_bytes);
  if (f.total > 0)
    bytes = std::min(bytes, f.total);
  shown_bytes = bytes;
  f.bytes = bytes;
  // The rate over the last five seconds or so, the time left at that rate.
  while (samples.size() > 1 && s - samples[1].s >= 5.0)
    samples.erase(samples.begin());
  const sample &from = samples.front();
  if (s > from.s)
    f.rate = static_cast<double>(bytes - from.bytes) / (s - from.s);
  if (samples.size() < samples.capacity())
    samples.push_back({s, bytes});
  if (f.total > 0 && f.rate > 0 && !end)
    f.left = static_cast<double>(f.total - bytes) / f.rate;
  const std::string line = progress_line(f, width());
  std::string text;
  if (on_screen.load())
    text.assign(erase_text, erase_size);
  text += '\r';
  text += line;
#ifndef _WIN32
  // Ctrl-Z and Ctrl-C wait until the line is drawn, then erase it.
  const sigset_t held = drawing_signals();
  sigset_t was;
  pthread_sigmask(SIG_BLOCK, &held, &was);
#endif
  if (foreground()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    on_screen = true;
  }
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
#endif
}
