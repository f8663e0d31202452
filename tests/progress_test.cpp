// The progress display of the balances tool: in a pseudo-terminal, only when
// asked or when the run is slow; erased at the end; never on a file or pipe
// unless asked.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "tempfile.h"

#if !defined(_WIN32) && defined(PROGRAM_BALANCES)
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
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
  bool in_on_tty = false;  // standard input the terminal (else an empty file or a pipe)
  bool in_pipe = false;    // standard input a pipe kept open until the end
  unsigned short columns = 0;
  std::string typed; // written to the terminal once the tool runs
  // Called with the terminal's master side and the child once something has
  // reached the terminal; may write to it or signal the child.
  std::function<void(int master, pid_t child, const std::string &so_far)> act;
  std::string act_after; // act only once the terminal shows this text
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
  tempfile out;
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int s = open(slave.c_str(), O_RDWR); // the controlling terminal
    const int o = t.out_on_tty ? s : open(out.path().c_str(), O_WRONLY | O_TRUNC);
    const int i = t.in_on_tty ? s : t.in_pipe ? pipe_fds[0] : open("/dev/null", O_RDONLY);
    if (s < 0 || o < 0 || i < 0 || dup2(s, 2) < 0 || dup2(o, 1) < 0 || dup2(i, 0) < 0)
      _exit(126);
    if (t.in_pipe)
      close(pipe_fds[1]);
    std::vector<char *> argv{const_cast<char *>(PROGRAM_BALANCES)};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (t.in_pipe)
    close(pipe_fds[0]);
  if (!t.typed.empty()) {
    usleep(200000); // the tool has opened the terminal
    (void)!write(master, t.typed.data(), t.typed.size());
  }
  bool acted = !t.act;
  char chunk[4096];
  for (;;) {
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
  if (t.in_pipe)
    close(pipe_fds[1]);
  close(master);
  r.out = out.bytes();
  return r;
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
  EXPECT_NE(r.tty.find("\rbalances: 0.0 MB of 0.0 MB ("), std::string::npos) << r.tty;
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

} // namespace
#endif
