#include "progress.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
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

void prepare_terminal() {}
void restore_terminal() {}

// A signal that was ignored stays so: a job started in the background ignores
// Ctrl-C, and must go on doing so.
void catch_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
      std::signal(sig, on_signal);
  }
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

bool same_terminal(int a, int b) {
  if (!terminal(a) || !terminal(b))
    return false;
#ifdef _WIN32
  return true; // a process has one console
#else
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
#endif
}

} // namespace

bool progress_allowed(int when, bool reads_stdin) {
  if (when == 0 || same_terminal(1, 2) || (reads_stdin && terminal(0)))
    return false;
  return when == 2 || terminal(2);
}

progress::progress(bool draw, bool at_once, unsigned n)
    : slots(n), counters(new std::atomic<std::uint64_t>[n]) {
  for (unsigned i = 0; i < n; ++i)
    counters[i] = 0;
  if (!draw)
    return;
  prepare_terminal();
  catch_signals();
  try {
    thread = std::thread([this, at_once] { loop(at_once); });
  } catch (const std::system_error &) {
    // No display, the same result.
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
  restore_terminal();
}

void progress::erase() {
  if (!shown)
    return;
  std::fwrite(erase_text, 1, erase_size, stderr);
  std::fflush(stderr);
  shown = false;
  on_screen = false;
}

void progress::loop(bool at_once) {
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
  const double got = static_cast<double>(bytes);
  const double rate = s > 0 ? got / s : 0;
  const std::uint64_t all = total.load(std::memory_order_relaxed);
  char text[160];
  int n = std::snprintf(text, sizeof text, "balances: %.1f MB", got / 1e6);
  if (all > 0)
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " of %.1f MB (%.0f%%)",
                       static_cast<double>(all) / 1e6, 100.0 * got / static_cast<double>(all));
  n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %.0f MB/s", rate / 1e6);
  if (all > 0 && rate > 0 && !end) {
    const double left = (static_cast<double>(all) - got) / rate;
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %.0f s left",
                  left < 0 ? 0 : left);
  }
  // One column short of the width: a line that fills it wraps on many terminals,
  // leaving a row behind at every redraw.
  std::string line = text;
  const unsigned w = width();
  if (w > 1 && line.size() > w - 1)
    line.resize(w - 1);
  erase();
  // On the screen before it is written: a signal that comes as the line appears
  // erases it.
  shown = true;
  on_screen = true;
  std::fputc('\r', stderr);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}
