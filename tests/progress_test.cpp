// The progress display of the balances tool: in a pseudo-terminal, only when
// asked or when the run is slow; erased at the end; never on a file or pipe
// unless asked.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "progress.h"

#include "run.h"
#include "tempfile.h"

#if !defined(_WIN32) && defined(PROGRAM_BALANCES)
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct shown {
  int status = -1; // exit status; 128 + the signal when one ended the process
  std::string out; // standard output, a file, unless it is on the terminal
  std::string tty; // what reached the terminal
};

// Which streams of the tool are on the pseudo-terminal, and what is done while
// it runs.
struct terminal_setup {
  bool out_on_tty = false; // standard output on the same terminal
  bool out_pipe = false;   // standard output a pipe that the test reads, as `| grep` would
  bool in_on_tty = false;  // standard input the terminal (else an empty file or a pipe)
  bool in_pipe = false;    // standard input a pipe kept open until the end
  unsigned short columns = 0;
  std::string typed; // written to the terminal once the tool runs
  // Called with the terminal's master side and the child once something has
  // reached the terminal; may write to it, signal the child, or read on into
  // what reached the terminal so far.
  std::function<void(int master, pid_t child, std::string &so_far)> act;
  std::string act_after; // act only once the terminal shows this text
  // The tool as a shell's job, in a process group of its own: in the background,
  // or brought to the foreground of the terminal.
  enum { none, background, foreground } job = none;
  int end_input_ms = -1; // with in_pipe: the input ended after this long
};

// Runs the tool with standard error on a pseudo-terminal.
shown on_terminal(const std::vector<std::string> &args, const terminal_setup &t = {}) {
  shown r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    return r;
  const std::string slave = ptsname(master);
  if (t.columns > 0) {
    winsize ws{};
    ws.ws_col = t.columns;
    ws.ws_row = 24;
    ioctl(master, TIOCSWINSZ, &ws);
  }
  int pipe_fds[2] = {-1, -1};
  if (t.in_pipe && pipe(pipe_fds) != 0)
    return r;
  int out_fds[2] = {-1, -1};
  if (t.out_pipe && pipe(out_fds) != 0)
    return r;
  tempfile out;
  const std::vector<char *> argv = exec_argv(PROGRAM_BALANCES, args);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int s = open(slave.c_str(), O_RDWR); // the controlling terminal
    const int o = t.out_on_tty ? s
                  : t.out_pipe ? out_fds[1]
                               : open(out.path().c_str(), O_WRONLY | O_TRUNC);
    const int i = t.in_on_tty ? s : t.in_pipe ? pipe_fds[0] : open("/dev/null", O_RDONLY);
    if (s < 0 || o < 0 || i < 0 || dup2(s, 2) < 0 || dup2(o, 1) < 0 || dup2(i, 0) < 0)
      _exit(126);
    if (t.in_pipe)
      close(pipe_fds[1]);
    if (t.out_pipe)
      close(out_fds[0]);
    if (t.job != terminal_setup::none) {
      // As a shell starts a job: this process stays to wait for it, so that
      // its group is not orphaned and Ctrl-Z stops it.
      const pid_t job = fork();
      if (job > 0) {
        int st = 0;
        waitpid(job, &st, 0);
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
      }
      if (job < 0 || setpgid(0, 0) != 0)
        _exit(126);
      if (t.job == terminal_setup::foreground) {
        signal(SIGTTOU, SIG_IGN);
        if (tcsetpgrp(2, getpgrp()) != 0)
          _exit(126);
        signal(SIGTTOU, SIG_DFL);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (t.in_pipe)
    close(pipe_fds[0]);
  if (t.out_pipe)
    close(out_fds[1]);
  if (!t.typed.empty()) {
    usleep(200000); // the tool has opened the terminal
    (void)!write(master, t.typed.data(), t.typed.size());
  }
  bool acted = !t.act;
  char chunk[4096];
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (t.in_pipe && t.end_input_ms >= 0 && pipe_fds[1] >= 0 &&
        std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(t.end_input_ms)) {
      close(pipe_fds[1]);
      pipe_fds[1] = -1;
    }
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 20) == 0)
      continue;
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n > 0) {
      r.tty.append(chunk, static_cast<size_t>(n));
      if (!acted && r.tty.find(t.act_after) != std::string::npos) {
        acted = true;
        t.act(master, pid, r.tty);
      }
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    int st = 0;
    // The terminal reads EIO once the child has closed it; the child may still run.
    if (waitpid(pid, &st, WNOHANG) == pid) {
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
      break;
    }
    usleep(10000);
  }
  if (t.in_pipe && pipe_fds[1] >= 0)
    close(pipe_fds[1]);
  close(master);
  r.out = out.bytes();
  if (t.out_pipe) {
    r.out.clear();
    char b[4096];
    for (ssize_t n; (n = read(out_fds[0], b, sizeof b)) > 0;)
      r.out.append(b, static_cast<size_t>(n));
    close(out_fds[0]);
  }
  return r;
}

// Reads the terminal into `tty` until it holds `text` from `from` on, for at
// most `ms`; false when it does not come.
bool read_until(int master, std::string &tty, const std::string &text, size_t from, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (tty.find(text, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until)
      return false;
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0)
      continue;
    char b[4096];
    const ssize_t n = read(master, b, sizeof b);
    if (n <= 0)
      return false;
    tty.append(b, static_cast<size_t>(n));
  }
  return true;
}

// Whether the process is stopped, as the system tells it.
bool stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'T';
}

TEST(Progress, ShownOnATerminalWhenAskedAndErased) {
  tempfile f("1 1 10\n2 1 20\n");
  const shown r = on_terminal({"--progress", f.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1 10\n2 20\n");
  // Drawn at least once, then erased: the terminal ends with the erasing.
  EXPECT_NE(r.tty.find("balances: 0.0 MB of 0.0 MB (100%)"), std::string::npos) << r.tty;
  ASSERT_GE(r.tty.size(), 4u);
  EXPECT_EQ(r.tty.substr(r.tty.size() - 4), "\r\033[K");
}

TEST(Progress, NotShownForAQuickRunOrWhenTurnedOff) {
  tempfile f("1 1 10\n");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{f.path()}, {"--no-progress", f.path()}}) {
    const shown r = on_terminal(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.tty, "");
  }
}

TEST(Progress, NeverOnAFileUnlessAsked) {
  tempfile f("1 1 10\n");
  outcome quiet = run({PROGRAM_BALANCES, f.path()});
  EXPECT_EQ(quiet.err, "");
  outcome asked = run({PROGRAM_BALANCES, "--progress", f.path()});
  EXPECT_NE(asked.err.find("balances: 0.0 MB"), std::string::npos) << asked.err;
  EXPECT_EQ(asked.out, "1 10\n");
}

// With standard output on the same terminal the line would mix with the
// balances: it is not drawn, even when asked for, and the balances are untouched.
TEST(Progress, NeverOnTheTerminalOfTheBalances) {
  tempfile f("1 1 10\n2 1 20\n");
  terminal_setup t;
  t.out_on_tty = true;
  for (const char *when : {"--progress", "-q"}) {
    SCOPED_TRACE(when);
    const shown r = on_terminal({when, f.path()}, t);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.tty, "1 10\r\n2 20\r\n"); // the terminal's LF to CR LF, nothing else
  }
}

// Standard output a pipe: the line is drawn, for where the pipe ends is not
// for the tool to see; what its reader writes to the terminal shares it with
// the line, as the README says.
TEST(Progress, DrawnBesideAPipeOnStandardOutput) {
  tempfile f("1 1 10\n2 1 20\n");
  terminal_setup t;
  t.out_pipe = true;
  const shown r = on_terminal({"--progress", f.path()}, t);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1 10\n2 20\n");
  EXPECT_NE(r.tty.find("balances: 0.0 MB of 0.0 MB (100%)"), std::string::npos) << r.tty;
}

// Standard input read from the terminal: the line would mix with what is typed.
TEST(Progress, NeverWhileTheTerminalIsRead) {
  terminal_setup t;
  t.in_on_tty = true;
  t.typed = "1 1 10\n\x04"; // a line, then the end of input
  const shown r = on_terminal({"--progress"}, t);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1 10\n");
  EXPECT_EQ(r.tty.find("balances"), std::string::npos) << r.tty;
}

// A user at a terminal who types a line and an empty line gets the balance at
// once, without the end of input (Ctrl-D): the empty line ends the data, and
// nothing after it is read. A watchdog kills a tool that waits on.
TEST(Progress, AnEmptyLineAtTheTerminalEndsTheInput) {
  std::mutex mu;
  std::condition_variable over;
  bool done = false, killed = false;
  std::thread watchdog;
  terminal_setup t;
  t.in_on_tty = true;
  t.typed = "1 1 10\n\n";
  t.act = [&](int, pid_t child, const std::string &) {
    watchdog = std::thread([&, child] {
      std::unique_lock<std::mutex> lock(mu);
      if (!over.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) {
        killed = true;
        kill(child, SIGKILL);
      }
    });
  };
  const shown r = on_terminal({}, t);
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  over.notify_all();
  if (watchdog.joinable())
    watchdog.join();
  EXPECT_FALSE(killed) << "the tool waited for more input";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1 10\n");
}

// Every redraw fits a narrow terminal, one column to spare, so none wraps.
TEST(Progress, FitsTheTerminalsWidth) {
  tempfile f("1 1 10\n");
  terminal_setup t;
  t.columns = 30;
  const shown r = on_terminal({"--progress", f.path()}, t);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.tty.find("\rbalances: 0.0 MB (100%)"), std::string::npos) << r.tty;
  size_t drawn = 0;
  for (size_t at = 0; (at = r.tty.find("\rbalances:", at)) != std::string::npos; ++at, ++drawn) {
    const size_t stop = r.tty.find('\r', at + 1);
    EXPECT_LE((stop == std::string::npos ? r.tty.size() : stop) - at - 1, 29u);
  }
  EXPECT_GT(drawn, 0u);
}

// Ctrl-C while the line is shown: the line is erased, and the signal still ends
// the process.
TEST(Progress, ErasedOnInterrupt) {
  terminal_setup t;
  t.in_pipe = true; // an input that never ends
  t.act = [](int, pid_t child, const std::string &) { kill(child, SIGINT); };
  t.act_after = "balances: "; // the progress line is on the screen
  const shown r = on_terminal({"--progress"}, t);
  EXPECT_EQ(r.status, 128 + SIGINT);
  ASSERT_NE(r.tty.find("balances: "), std::string::npos) << r.tty;
  ASSERT_GE(r.tty.size(), 4u);
  EXPECT_EQ(r.tty.substr(r.tty.size() - 4), "\r\033[K");
}

// Several files: the line counts to the sum of their sizes when every size is
// known; an input of no known size leaves the total out.
TEST(Progress, TheTotalOfSeveralFiles) {
  tempfile a("1 1 10\n"), b("2 1 20\n");
  const struct {
    std::vector<std::string> args;
    bool total;
  } rows[] = {
      {{"--progress", a.path(), b.path()}, true},
      {{"--progress", "-j1", a.path(), b.path(), a.path()}, true},
      {{"--progress", a.path(), "-"}, false}, // standard input the null device
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.args.size());
    const shown r = on_terminal(row.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.tty.find("0.0 MB of 0.0 MB (100%)") != std::string::npos, row.total) << r.tty;
    EXPECT_NE(r.tty.find("\rbalances: 0.0 MB"), std::string::npos) << r.tty;
  }
}

// A job in the background never draws: the line would land on the shell's
// prompt and on what the user types there.
TEST(Progress, NotDrawnFromTheBackground) {
  terminal_setup t;
  t.job = terminal_setup::background;
  t.in_pipe = true;
  t.end_input_ms = 1200; // several redraws' time
  const shown r = on_terminal({"--progress"}, t);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.tty, "");
}

// Ctrl-Z erases the line before the process stops; once it runs on in the
// foreground the line is drawn again.
TEST(Progress, ErasedWhenStoppedAndDrawnAgainOnContinuing) {
  terminal_setup t;
  t.job = terminal_setup::foreground;
  t.in_pipe = true; // an input that never ends
  t.act_after = "balances: ";
  bool was_stopped = false, quiet = false, redrawn = false;
  std::string at_stop;
  t.act = [&](int master, pid_t, std::string &tty) {
    const pid_t job = tcgetpgrp(master);
    if (job <= 0)
      return;
    kill(-job, SIGTSTP);
    for (int i = 0; i < 200 && !stopped(job); ++i)
      usleep(10000);
    was_stopped = stopped(job);
    // Nothing more reaches the terminal while stopped.
    read_until(master, tty, "\x01", tty.size(), 600);
    at_stop = tty;
    quiet = tty.size() >= 4 && tty.substr(tty.size() - 4) == "\r\033[K";
    kill(-job, SIGCONT);
    redrawn = read_until(master, tty, "\rbalances: ", at_stop.size(), 5000);
    kill(-job, SIGINT);
  };
  const shown r = on_terminal({"--progress"}, t);
  EXPECT_TRUE(was_stopped);
  EXPECT_TRUE(quiet) << at_stop;
  EXPECT_TRUE(redrawn) << r.tty;
  EXPECT_EQ(r.status, 128 + SIGINT);
}

} // namespace
#endif

namespace {

// The line at every width: never longer than the width less one, every figure
// in it whole (one of the widest line's), the figures left out in their order.
TEST(Progress, TheLineFitsWithoutCuttingAFigure) {
  const struct {
    progress_figures f;
    std::vector<std::pair<unsigned, std::string>> at; // width, the line
  } rows[] = {
      {{12345678, 50000000, 2.5e8, 2.2},
       {{0, "balances: 12.3 MB of 50.0 MB (25%), 250 MB/s, 3 s left"},
        {55, "balances: 12.3 MB of 50.0 MB (25%), 250 MB/s, 3 s left"},
        {54, "balances: 12.3 MB of 50.0 MB (25%), 3 s left"},
        {40, "balances: 12.3 MB (25%), 3 s left"},
        {30, "12.3 MB (25%), 3 s left"},
        {20, "25%, 3 s left"},
        {10, "25%"},
        {4, "25%"},
        {3, ""}}},
      {{1073741824, 0, 4.5e6, -1},
       {{0, "balances: 1073.7 MB, 4.5 MB/s"},
        {29, "balances: 1073.7 MB"},
        {12, "1073.7 MB"},
        {9, ""}}},
      {{5, 10, -1, -1}, {{0, "balances: 0.0 MB of 0.0 MB (50%)"}, {20, "0.0 MB (50%)"}}},
      {{0, 7200000000, 1e6, 7200},
       {{0, "balances: 0.0 MB of 7200.0 MB (0%), 1.0 MB/s, 120 min left"}}},
      // Work left is never 0 s.
      {{1, 2, 1, 0.01}, {{0, "balances: 0.0 MB of 0.0 MB (50%), 0.0 MB/s, 1 s left"}}},
  };
  const auto figures = [](const std::string &line) {
    std::vector<std::string> v;
    std::string cur;
    for (char c : line + " ") {
      if ((c >= '0' && c <= '9') || c == '.') {
        cur += c;
      } else if (!cur.empty()) {
        v.push_back(cur);
        cur.clear();
      }
    }
    return v;
  };
  for (const auto &row : rows) {
    for (const auto &w : row.at) {
      SCOPED_TRACE(w.first);
      EXPECT_EQ(progress_line(row.f, w.first), w.second);
    }
    const std::string widest = progress_line(row.f, 0);
    const std::vector<std::string> all = figures(widest);
    size_t last = 0;
    for (unsigned width = 1; width <= 80; ++width) {
      SCOPED_TRACE(width);
      const std::string line = progress_line(row.f, width);
      EXPECT_LE(line.size(), width - 1);
      EXPECT_GE(line.size(), last);
      last = line.size();
      for (const std::string &n : figures(line))
        EXPECT_NE(std::find(all.begin(), all.end(), n), all.end()) << line;
    }
  }
}

} // namespace
