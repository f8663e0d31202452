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
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct shown {
  int status = -1;
  std::string out; // standard output, a file
  std::string tty; // what reached the terminal on standard error
};

// Runs the tool with standard error on a pseudo-terminal.
shown on_terminal(const std::vector<std::string> &args) {
  shown r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    return r;
  const std::string slave = ptsname(master);
  tempfile out;
  const pid_t pid = fork();
  if (pid == 0) {
    const int s = open(slave.c_str(), O_RDWR);
    const int o = open(out.path().c_str(), O_WRONLY | O_TRUNC);
    if (s < 0 || o < 0 || dup2(s, 2) < 0 || dup2(o, 1) < 0)
      _exit(126);
    std::vector<char *> argv{const_cast<char *>(PROGRAM_BALANCES)};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n > 0) {
      r.tty.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    int st = 0;
    // The terminal reads EIO once the child has closed it; the child may still run.
    if (waitpid(pid, &st, WNOHANG) == pid) {
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      break;
    }
    usleep(10000);
  }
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

} // namespace
#endif
