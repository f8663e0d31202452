// The balances tool on a pipe whose writer is slow: each balance out once the
// next Asz closes its run, each finding once found, before the next line is
// written; the progress counts the bytes read; no progress line where it would
// land among the balances.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "tempfile.h"

#if !defined(_WIN32) && defined(PROGRAM_BALANCES)
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tool with its standard input, output and error on pipes of this test.
class live {
public:
  explicit live(const std::vector<std::string> &args) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
      return;
    const std::vector<char *> argv = exec_argv(PROGRAM_BALANCES, args);
    pid = fork();
    if (pid == 0) {
      if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
        _exit(126);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        close(fd);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    to = in[1];
    from[0] = out[0];
    from[1] = err[0];
  }
  live(const live &) = delete;
  live &operator=(const live &) = delete;
  ~live() {
    if (pid > 0 && status < 0) {
      kill(pid, SIGKILL);
      finish();
    }
    for (int fd : {to, from[0], from[1]})
      if (fd >= 0)
        close(fd);
  }

  void write_text(const std::string &s) {
    ASSERT_EQ(write(to, s.data(), s.size()), ssize_t(s.size()));
  }

  // Reads standard output (0) or error (1) until it holds `text`, for at most
  // `seconds`: false when the tool does not write it by then.
  bool wait_for(int which, const std::string &text, int seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got[which].find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || !read_some(static_cast<int>(left)))
        return false;
    }
    return true;
  }

  // Ends the input and reads everything until the tool exits; its status.
  int finish() {
    if (to >= 0)
      close(to);
    to = -1;
    while (read_some(20000)) {
    }
    int st = 0;
    if (waitpid(pid, &st, 0) == pid)
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status;
  }

  const std::string &out() const { return got[0]; }
  const std::string &err() const { return got[1]; }

private:
  // Reads what either output has within `ms`; false when both have ended or
  // nothing came.
  bool read_some(int ms) {
    pollfd p[2] = {{from[0], POLLIN, 0}, {from[1], POLLIN, 0}};
    if (from[0] < 0 && from[1] < 0)
      return false;
    const int n = poll(p, 2, ms);
    if (n <= 0)
      return n < 0 && errno == EINTR;
    for (int i = 0; i < 2; ++i) {
      if (from[i] < 0 || p[i].revents == 0)
        continue;
      char b[65536];
      const ssize_t k = read(from[i], b, sizeof b);
      if (k > 0) {
        got[i].append(b, static_cast<size_t>(k));
      } else {
        close(from[i]);
        from[i] = -1;
      }
    }
    return true;
  }

  pid_t pid = -1;
  int status = -1;
  int to = -1;
  int from[2] = {-1, -1};
  std::string got[2];
};

// Each line is written only once what the lines before it closed has come out:
// a tool that holds its output until the end of input fails the wait.
TEST(Stream, EachBalanceAndFindingBeforeTheNextLine) {
  struct step {
    std::string line;
    int which; // 0 standard output, 1 standard error
    std::string then;
  };
  struct row {
    std::vector<std::string> args;
    std::vector<step> steps;
    std::string out; // in full, once the input has ended
  };
  const std::string x = R"("x" is not taken [text-left])";
  const row rows[] = {
      {{},
       {{"1 1 5\n", 0, ""}, {"2 1 7\n", 0, "1 5\n"}, {"2 1 1\n", 0, ""}, {"3 1 9\n", 0, "2 8\n"}},
       "1 5\n2 8\n3 9\n"},
      {{"--json"},
       {{"1 1 5\n", 0, R"({"type":"begin")"},
        {"2 1 7\n", 0, R"("asz":1,"egynl":5})"},
        {"3 1 9\n", 0, R"("asz":2,"egynl":7})"}},
       ""},
      {{"--json"},
       {{"1 1 5 x\n", 0, R"("line":1,"column":7,"kind":"text-left")"},
        {"1 1 5 y\n", 0, R"(\"y\" is not taken)"}},
       ""},
      {{"--check"},
       {{"1 1 5 x\n", 1, "<stdin>:1:7: warning: " + std::string("text that is not a number: ") + x},
        {"2 1 5\n", 0, "1 5\n"},
        {"2 1 5 y\n", 1, "<stdin>:3:7:"}},
       "1 5\n2 10\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args.empty() ? "text" : r.args[0]);
    live tool(r.args);
    for (const step &s : r.steps) {
      SCOPED_TRACE(s.line);
      tool.write_text(s.line);
      if (!s.then.empty()) {
        ASSERT_TRUE(tool.wait_for(s.which, s.then))
            << "not out before the next line: " << s.then << "\nout: " << tool.out()
            << "\nerr: " << tool.err();
      }
    }
    EXPECT_EQ(tool.finish(), r.args.empty() || r.args[0] != "--check" ? 0 : 3);
    if (!r.out.empty()) {
      EXPECT_EQ(tool.out(), r.out);
    }
  }
}

// One run that never closes, fed through a pipe that stays open: the progress
// shows the bytes read while the input goes on.
TEST(Stream, TheProgressShowsTheBytesRead) {
  live tool({"--progress"});
  std::string chunk;
  while (chunk.size() < 100000)
    chunk += "1 1 5 7 -3\n";
  for (int i = 0; i < 30; ++i)
    tool.write_text(chunk); // 3.0 MB
  EXPECT_TRUE(tool.wait_for(1, "balances: 3.0 MB, ")) << tool.err();
  EXPECT_EQ(tool.finish(), 0);
  EXPECT_EQ(tool.out(), "1 " + std::to_string(30 * (chunk.size() / 11) * 9) + "\n");
}

// Standard output and error on one open file or pipe: no progress line, even
// when asked, for it would be written among the balances.
TEST(Stream, NoProgressWhereTheBalancesGo) {
  std::string text;
  for (int i = 0; i < 1000; ++i)
    text += std::to_string(i) + " 1 5\n";
  tempfile input(text);
  tempfile shared;
  std::string want;
  for (int i = 0; i < 1000; ++i)
    want += std::to_string(i) + " 5\n";
  for (bool to_pipe : {false, true}) {
    SCOPED_TRACE(to_pipe ? "a pipe" : "a file");
    int p[2] = {-1, -1};
    ASSERT_EQ(pipe(p), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      const int o = to_pipe ? p[1] : open(shared.path().c_str(), O_WRONLY | O_TRUNC);
      if (o < 0 || dup2(o, 1) < 0 || dup2(1, 2) < 0)
        _exit(126);
      close(p[0]);
      execl(PROGRAM_BALANCES, PROGRAM_BALANCES, "--progress", "-j1", input.path().c_str(),
            static_cast<char *>(nullptr));
      _exit(127);
    }
    close(p[1]);
    std::string got;
    char b[4096];
    ssize_t k;
    while ((k = read(p[0], b, sizeof b)) > 0)
      got.append(b, static_cast<size_t>(k));
    close(p[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(to_pipe ? got : shared.bytes(), want);
  }
}

} // namespace
#endif
