#include "terminal.h"

#include <cerrno>
#include <csignal>

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace terminal {

std::atomic<bool> on_screen{false};

namespace {

constexpr char erase_escape[] = "\r\033[K";

void on_signal(int sig) {
  if (on_screen.load())
    (void)!::write(STDERR_FILENO, erase_escape, sizeof erase_escape - 1);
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
    (void)!::write(STDERR_FILENO, erase_escape, sizeof erase_escape - 1);
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
  raise(SIGTSTP);
  catch_stop();
  errno = e;
}

// The signals whose handlers erase the line: taken by the drawing thread alone,
// blocked in the others (which the thread that made the display starts, or
// starts the starters of) and while the line is drawn. SIGPIPE comes to the
// thread that wrote, and is left alone.
sigset_t drawing_signals() {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
    sigaddset(&s, sig);
  return s;
}

sigset_t old_mask;
bool masked = false, stop_caught = false;

} // namespace

const char *erase_text() { return erase_escape; }
std::size_t erase_size() { return sizeof erase_escape - 1; }

bool is_terminal(int fd) { return isatty(fd) != 0; }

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

unsigned width() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0)
    return 0;
  return ws.ws_col;
}

bool foreground() {
  const pid_t g = tcgetpgrp(STDERR_FILENO);
  return g < 0 || g == getpgrp();
}

void prepare() {}
void restore() {}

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

// Ctrl-Z stops the process at once again.
void release_signals() {
  if (stop_caught)
    std::signal(SIGTSTP, SIG_DFL);
  if (masked)
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  masked = stop_caught = false;
}

void take_signals() {
  const sigset_t mine = drawing_signals();
  pthread_sigmask(SIG_UNBLOCK, &mine, nullptr);
}

// Ctrl-Z and Ctrl-C wait until the line is drawn, then erase it.
void without_signals(const std::function<void()> &draw) {
  const sigset_t held = drawing_signals();
  sigset_t was;
  pthread_sigmask(SIG_BLOCK, &held, &was);
  draw();
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

} // namespace terminal
