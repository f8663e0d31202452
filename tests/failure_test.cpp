// Failures are told from the end of the data: a read error in the middle of a
// file, a line that cannot be held in memory, and the tool's message and status
// for each; inputs that can be read only once (a FIFO, standard input).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <egyenlegek.h>
#include <felsorolo.h>
#include <infile.h>

#include "scan/fault.h"
#include "tempfile.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "run.h"

namespace {

// Lines of about 30 bytes, 40,000 of them: the read error below falls in the
// middle of the file, past the first read block.
std::string many_lines() {
  std::string s;
  for (int i = 0; i < 40000; ++i)
    s += std::to_string(i / 3) + " 1 " + std::to_string(i) + " -7 12345\n";
  return s;
}

// The seam is process-wide: off again whatever the test does.
struct failing_reads {
  failing_reads(uint64_t at, int error) { payfile_internal::fail_reads_at(at, error); }
  failing_reads(const failing_reads &) = delete;
  failing_reads &operator=(const failing_reads &) = delete;
  ~failing_reads() { payfile_internal::fail_reads_at(0, 0); }
};

TEST(Failure, AReadErrorIsNotTheEnd) {
  const std::string bytes = many_lines();
  tempfile f(bytes);
  const size_t at = bytes.size() / 2;
  // The records of the lines complete before the failing offset came out.
  const size_t complete = bytes.substr(0, at).rfind('\n') + 1;
  uint64_t lines_before = 0;
  for (size_t i = 0; i < complete; ++i)
    lines_before += bytes[i] == '\n' ? 1u : 0u;
  failing_reads fault(at, EIO);

  infile x;
  x.Nyit(f.path());
  befizetes d;
  Statusz s = norm;
  uint64_t records = 0;
  for (x.Read(s, d); s == norm; x.Read(s, d))
    ++records;
  EXPECT_EQ(records, lines_before);
  EXPECT_TRUE(x.Failed());
  EXPECT_EQ(x.Failure().cause, payfile::failure::read_error);
  EXPECT_EQ(x.Failure().error, EIO);
  EXPECT_EQ(payfile::describe(x.Failure()), "read error: " + std::string(std::strerror(EIO)));
  x.Read(s, d); // and so it stays
  EXPECT_EQ(s, abnorm);
  EXPECT_TRUE(x.Failed());

  felsorolo e(f.path());
  e.First();
  while (!e.End())
    e.Next();
  EXPECT_TRUE(e.Failed());
  EXPECT_EQ(e.Failure().cause, payfile::failure::read_error);

  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " threads");
    payfile::input in;
    ASSERT_EQ(in.open(f.path()), 0);
    payfile::options opt;
    opt.jobs = jobs;
    opt.range = 4096;
    uint64_t balances = 0;
    const payfile::summary sum =
        payfile::egyenlegek(in, opt, [&](const payfile::balance *, size_t n) { balances += n; });
    EXPECT_EQ(sum.failed.cause, payfile::failure::read_error);
    EXPECT_EQ(sum.failed.error, EIO);
    EXPECT_LE(sum.records, lines_before);
    EXPECT_LT(balances, 40000u / 3);
  }
}

TEST(Failure, TheEndIsNoFailure) {
  tempfile f("1 1 10\n\n2 1 20\n");
  felsorolo e(f.path());
  e.First();
  EXPECT_TRUE(e.End());
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(e.Failure().cause, payfile::failure::none);
  EXPECT_EQ(payfile::describe(e.Failure()), "");
}

// Standard input that cannot be taken is a failed open that leaves the input
// closed, so that it can still open a file.
TEST(Failure, AStandardInputThatCannotBeTakenLeavesTheInputClosed) {
  tempfile f("1 1 1\n");
  const struct {
    const char *name;
    const char *source; // opened as standard input; nullptr for none
    int error;
  } cases[] = {
      {"closed", nullptr, EBADF},
#ifndef _WIN32
      {"a directory", ".", EISDIR},
#endif
  };
#ifdef _WIN32
  const int saved = _dup(0);
#else
  const int saved = dup(0);
#endif
  ASSERT_GE(saved, 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    payfile::input in;
#ifdef _WIN32
    _close(0);
    const int e = in.open_stdin();
    _dup2(saved, 0);
#else
    close(0);
    if (c.source != nullptr) {
      ASSERT_EQ(open(c.source, O_RDONLY), 0);
    }
    const int e = in.open_stdin();
    dup2(saved, 0);
#endif
    EXPECT_EQ(e, c.error);
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(in.open(f.path()), 0);
  }
#ifdef _WIN32
  _close(saved);
#else
  close(saved);
#endif
}

#ifndef _WIN32

// A 100 MB line of 12.5 million amounts between two ordinary records, as each
// line end and with a byte 26 inside the long line (which ends the data there,
// after 10 million amounts).
struct long_file {
  const char *name;
  const char *end; // the line end
  bool cut_by_26;
  uint64_t bytes; // the long line's length, its line end not counted
  const char *balances;
};
const long_file long_files[] = {
    {"LF", "\n", false, 100000003, "1 10\n5 270005472\n6 1\n"},
    {"CR LF", "\r\n", false, 100000003, "1 10\n5 270005472\n6 1\n"},
    {"a byte 26 inside", "\n", true, 80000003, "1 10\n5 1933991296\n"},
};

class long_line : public testing::Test {
protected:
  static void SetUpTestSuite() {
    for (size_t i = 0; i < std::size(long_files); ++i) {
      files[i] = new tempfile("");
      std::FILE *out = std::fopen(files[i]->path().c_str(), "wb");
      ASSERT_NE(out, nullptr);
      const long_file &f = long_files[i];
      std::fprintf(out, "1 1 10%s5 1", f.end);
      std::string amounts;
      for (int k = 0; k < 100000; ++k)
        amounts += " 1234567";
      for (int k = 0; k < 125; ++k) {
        if (f.cut_by_26 && k == 100)
          std::fputc(26, out);
        std::fwrite(amounts.data(), 1, amounts.size(), out);
      }
      std::fprintf(out, "%s6 1 1%s", f.end, f.end);
      std::fclose(out);
    }
  }
  static void TearDownTestSuite() {
    for (tempfile *&f : files) {
      delete f;
      f = nullptr;
    }
  }
  static tempfile *files[3];
};
tempfile *long_line::files[3] = {};

// Runs `body` in a child process whose address space is limited to `limit`
// bytes more than it holds now; the child's exit status.
template <class F> int limited(uint64_t extra, F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    unsigned long pages = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%lu", &pages) != 1)
        pages = 0;
      std::fclose(statm);
    }
    const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    rlimit r{now + extra, now + extra};
    if (setrlimit(RLIMIT_AS, &r) != 0)
      _exit(99);
    _exit(body());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

#ifdef PROGRAM_BALANCES
struct limited_run {
  bool exited = false;
  int status = -1; // the exit status, or the signal that ended it
  std::string out, err;
};
// The tool with `args`, its `resource` (RLIMIT_AS, RLIMIT_NOFILE) limited to
// `limit`, no file open but its standard ones.
limited_run tool_limited(int resource, uint64_t limit, const std::vector<std::string> &args) {
  tempfile out, err;
  const std::vector<char *> argv = exec_argv(PROGRAM_BALANCES, args);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(out.path().c_str(), "wb", stdout) ||
        !std::freopen(err.path().c_str(), "wb", stderr))
      _exit(98);
    for (int fd = 3; fd < 1024; ++fd)
      close(fd);
    rlimit r{limit, limit};
    setrlimit(resource, &r);
    execv(argv[0], argv.data());
    _exit(97);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  limited_run r;
  r.exited = WIFEXITED(st);
  r.status = r.exited ? WEXITSTATUS(st) : WTERMSIG(st);
  r.out = out.bytes();
  r.err = err.bytes();
  return r;
}

// Runs the tool with `args` in an address space of `limit` bytes.
limited_run tool_within(uint64_t limit, const std::vector<std::string> &args) {
  return tool_limited(RLIMIT_AS, limit, args);
}
#endif

// The enumerator must hold the long line's amounts, which do not fit: the
// failure names the line and its length, the same for every line end.
TEST_F(long_line, TheLibraryReportsALineItCannotHold) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  for (size_t i = 0; i < std::size(long_files); ++i) {
    const long_file &lf = long_files[i];
    SCOPED_TRACE(lf.name);
    const std::string &path = files[i]->path();
    // 1: wrong first record; 2: no failure; 3: wrong cause, line or length; 0: as it should be.
    EXPECT_EQ(limited(uint64_t(40) << 20,
                      [&] {
                        felsorolo e(path);
                        e.First();
                        if (e.Current().asz != 1 || e.Current().egynl != 10)
                          return 1;
                        while (!e.End())
                          e.Next();
                        if (!e.Failed())
                          return 2;
                        const payfile::failure why = e.Failure();
                        return why.cause == payfile::failure::too_long && why.line == 2 &&
                                       why.bytes == lf.bytes && !why.more
                                   ? 0
                                   : 3;
                      }),
              0);
    EXPECT_EQ(limited(uint64_t(40) << 20,
                      [&] {
                        infile x;
                        x.Nyit(path);
                        befizetes d;
                        Statusz s = norm;
                        x.Read(s, d);
                        x.Read(s, d);
                        return s == abnorm && x.Failed() &&
                                       x.Failure().cause == payfile::failure::too_long &&
                                       x.Failure().line == 2 && x.Failure().bytes == lf.bytes
                                   ? 0
                                   : 1;
                      }),
              0);
  }
}

#ifdef PROGRAM_BALANCES
// The balances need none of a line's bytes once they are scanned: the tool
// takes the long line in an address space far smaller than it, at every
// thread count and range size, with the balances of a plain run.
TEST_F(long_line, TheToolTakesItInLittleMemory) {
  if (asan_built_in)
    GTEST_SKIP() << asan_needs_room;
  // The ranges of the engine, of every size, cut the long line anywhere.
  for (size_t range : {size_t(4096), size_t(65537), size_t(1) << 22}) {
    SCOPED_TRACE("ranges of " + std::to_string(range));
    payfile::input in;
    ASSERT_EQ(in.open(files[2]->path()), 0);
    payfile::options opt;
    opt.jobs = 3;
    opt.range = range;
    std::string text;
    const payfile::summary sum =
        payfile::egyenlegek_text(in, opt, [&](const char *p, size_t n) { text.append(p, n); });
    EXPECT_EQ(text, long_files[2].balances);
    EXPECT_FALSE(sum.failed);
  }
  if (!address_space_limits())
    GTEST_SKIP() << no_address_space_limits;
  for (size_t i = 0; i < std::size(long_files); ++i)
    for (const char *jobs : {"-j1", "-j4"}) {
      SCOPED_TRACE(std::string(long_files[i].name) + ", " + jobs);
      const limited_run r = tool_within(uint64_t(40000) << 10, {jobs, files[i]->path()});
      ASSERT_TRUE(r.exited) << "signal " << r.status;
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, long_files[i].balances);
    }
}

// From a few MiB of address space up: at every step the tool either gives the
// full result or says why it could not and exits with 1, never dies of an
// exception or a signal.
TEST(Failure, TightMemoryIsAMessageNeverAnAbort) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  std::string bytes;
  for (int i = 0; i < 3000; ++i)
    bytes += std::to_string(i / 3) + (i % 7 == 0 ? " x " : " 1 ") + std::to_string(i) + "\n";
  tempfile f(bytes);
  const outcome want = run({PROGRAM_BALANCES, "--check", f.path()});
  ASSERT_EQ(want.status, 3);
  size_t full = 0;
  for (uint64_t mib = 2; mib <= 40; ++mib) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    const limited_run r = tool_within(mib << 20, {"--check", "-j", "4", f.path()});
    ASSERT_TRUE(r.exited) << "signal " << r.status;
    if (r.status == 3) {
      EXPECT_EQ(r.out, want.out);
      EXPECT_EQ(r.err, want.err);
      ++full;
      continue;
    }
    // The tool did not start: the child could not run it (97, 98), or the
    // system's loader could not map its libraries (127).
    if (r.status == 97 || r.status == 98 || r.status == 127)
      continue;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("balances: ", 0), 0u) << r.err;
    EXPECT_EQ(want.out.compare(0, r.out.size(), r.out), 0) << "not the balances from the start";
  }
  EXPECT_GT(full, 0u) << "no address space was enough";
}

// The JSON lines of one type, in their order.
std::string of_type(const std::string &json, const std::string &type) {
  std::string out;
  const std::string head = "{\"type\":\"" + type + "\"";
  for (size_t at = 0; at < json.size();) {
    const size_t lf = json.find('\n', at);
    const size_t next = lf == std::string::npos ? json.size() : lf + 1;
    if (json.compare(at, head.size(), head) == 0)
      out.append(json, at, next - at);
    at = next;
  }
  return out;
}

// Short of memory, each file of a JSON run still has its end, with the failure,
// and the message names the file: room for both is held before the file starts.
TEST(Failure, TightMemoryEndsEveryJsonFile) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  std::string bytes;
  for (int i = 0; i < 60000; ++i)
    bytes += std::to_string(i / 3) + (i % 5 == 0 ? " x " : " 1 ") + std::to_string(i % 2001) + "\n";
  tempfile a(bytes), b(bytes.substr(0, bytes.size() / 3));
  for (const std::vector<std::string> &names :
       {std::vector<std::string>{a.path()}, std::vector<std::string>{a.path(), b.path()}})
    for (const char *jobs : {"-j1", "-j4", "-j0"}) {
      std::vector<std::string> args{"--json", jobs};
      args.insert(args.end(), names.begin(), names.end());
      const outcome want = run([&] {
        std::vector<std::string> v{PROGRAM_BALANCES};
        v.insert(v.end(), args.begin(), args.end());
        return v;
      }());
      ASSERT_EQ(want.status, 0);
      for (const int mib : {8, 10, 12, 14, 16, 18, 20, 24, 28}) {
        SCOPED_TRACE(std::to_string(names.size()) + " files " + jobs + " " + std::to_string(mib) +
                     " MiB");
        const limited_run r = tool_within(uint64_t(mib) << 20, args);
        ASSERT_TRUE(r.exited) << "signal " << r.status;
        if (r.status == 97 || r.status == 98 || r.status == 127)
          continue;
        // Fewer threads may hand on findings in other batches: the balances
        // and the findings each in their order are the same.
        if (r.status == 0) {
          EXPECT_TRUE(of_type(r.out, "balance") == of_type(want.out, "balance"));
          EXPECT_TRUE(of_type(r.out, "finding") == of_type(want.out, "finding"));
          continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        // Each message names a file; each begin has its end, one with a
        // failure for each message.
        size_t messages = 0;
        for (size_t at = 0; at < r.err.size(); ++messages) {
          const size_t lf = r.err.find('\n', at);
          const std::string line = r.err.substr(at, lf - at);
          bool named = false;
          for (const std::string &n : names)
            named = named || line.rfind("balances: " + n + ": ", 0) == 0;
          EXPECT_TRUE(named) << line;
          at = lf == std::string::npos ? r.err.size() : lf + 1;
        }
        size_t failures = 0, files = 0;
        bool open = false;
        for (size_t at = 0; at < r.out.size();) {
          const size_t lf = r.out.find('\n', at);
          const std::string line = r.out.substr(at, lf - at);
          at = lf == std::string::npos ? r.out.size() : lf + 1;
          if (line.rfind("{\"type\":\"begin\"", 0) == 0) {
            EXPECT_FALSE(open) << "a begin inside a file";
            open = true;
          } else if (line.rfind("{\"type\":\"end\"", 0) == 0) {
            EXPECT_TRUE(open) << "an end without its begin";
            open = false;
            ++files;
            if (line.find("\"failure\":null}") == std::string::npos)
              ++failures;
          }
        }
        EXPECT_FALSE(open) << "a begin without its end";
        EXPECT_EQ(files, names.size());
        EXPECT_EQ(failures, messages);
      }
    }
}

// Many files at once in an address space that holds one file's work easily but
// not all of theirs: files short of memory run again with fewer at once (as one
// file falls back to fewer threads). The run ends, whole or with each failed
// file told; a file can still fail where the text of the files done before
// its turn holds the memory it needs alone.
TEST(Failure, ManyFilesShortOfMemoryRunFewerAtOnce) {
  if (asan_built_in)
    GTEST_SKIP() << asan_needs_room;
  std::vector<std::unique_ptr<tempfile>> files;
  std::vector<std::string> args{"-q"};
  for (int k = 0; k < 20; ++k) {
    std::string bytes;
    for (int i = 0; i < 30000 + k * 500; ++i)
      bytes += std::to_string(i / 3) + " 1 " + std::to_string((i * 7 + k) % 2001 - 1000) + " " +
               std::to_string(i % 11 - 5) + "\n";
    files.push_back(std::make_unique<tempfile>(bytes));
    args.push_back(files.back()->path());
  }
  const limited_run alone = tool_within(uint64_t(10) << 20, {files[0]->path()});
  ASSERT_EQ(alone.status, 0) << "one file does not run in 10 MiB";
  std::vector<std::string> argv{PROGRAM_BALANCES};
  argv.insert(argv.end(), args.begin(), args.end());
  const outcome want = run(argv);
  ASSERT_EQ(want.status, 0);
  for (const int mib : {40, 48, 56, 64, 72, 80, 88, 96}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    const limited_run r = tool_within(uint64_t(mib) << 20, args);
    ASSERT_TRUE(r.exited) << "signal " << r.status;
    if (r.status == 0) {
      EXPECT_TRUE(r.out == want.out) << "other balances than without a limit";
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("balances: /", 0), 0u) << r.err;
  }
}

// Small files, many of them, each with a finding: their paths after `options`.
struct small_files {
  explicit small_files(int n) {
    for (int k = 0; k < n; ++k)
      files.push_back(std::make_unique<tempfile>(std::to_string(k) + " 1 5\n" + std::to_string(k) +
                                                 " 2 6 x\n"));
  }
  std::vector<std::string> args(const std::vector<std::string> &options) const {
    std::vector<std::string> a = options;
    for (const std::unique_ptr<tempfile> &f : files)
      a.push_back(f->path());
    return a;
  }
  std::vector<std::unique_ptr<tempfile>> files;
};

// The address space in which one worker reads 600 small files, and up to
// 4 MiB more (the stacks of the workers, 2 MiB each, met at every offset), is
// enough at every number of workers, with the findings and as JSON: files
// short of memory run again, fewer at once, before any fails, the workers
// that end for it giving their stacks back, and none fails.
TEST(Failure, ManySmallFilesRunInTheMemoryOfOneAtATime) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  const small_files many(600);
  for (const char *format : {"--json", "--check"}) {
    SCOPED_TRACE(format);
    const outcome want = run(many.args({PROGRAM_BALANCES, format}));
    ASSERT_EQ(want.status, std::string(format) == "--check" ? 3 : 0);
    // The least, in 512 KiB steps, in which one worker reads them all.
    uint64_t least = 0;
    for (uint64_t kib = 4096; kib <= 65536 && least == 0; kib += 512) {
      const limited_run r = tool_within(kib << 10, many.args({"-j1", format}));
      if (r.exited && r.status == want.status && r.out == want.out)
        least = kib;
    }
    ASSERT_NE(least, 0u) << "64 MiB is not enough for one at a time";
    for (uint64_t kib = least + 512; kib <= least + 4096; kib += 512)
      for (const char *jobs : {"-j2", "-j0", "-j7", "-j64"}) {
        SCOPED_TRACE(std::string(jobs) + " in " + std::to_string(kib) + " KiB");
        const limited_run r = tool_within(kib << 10, many.args({jobs, format}));
        ASSERT_TRUE(r.exited) << "signal " << r.status;
        EXPECT_EQ(r.status, want.status) << r.err.substr(0, 200);
        EXPECT_TRUE(r.out == want.out) << "other output than without a limit";
        EXPECT_TRUE(r.err == want.err) << r.err.substr(0, 200);
      }
  }
}

// Files one at a time in an address space where the tool barely starts: a
// file is short of memory on its own or not at all, never for the files read
// before it. 3, 10 and 300 files of the same bytes, under names of the same
// length, fail all or none, from 32 KiB (the run's output, held once) past the
// least space in which one of them is read alone up to 512 KiB past it, where
// every one is read.
TEST(Failure, AFileIsShortOfMemoryOnlyOnItsOwn) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  const std::string dir = temp_path();
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::vector<std::string> names;
  for (int k = 0; k < 300; ++k) {
    names.push_back(dir + "/" + std::to_string(1000 + k) + ".txt");
    std::FILE *f = std::fopen(names.back().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("1 1 5\n1 2 6 x\n", f);
    std::fclose(f);
  }
  // Status 3: every file has a finding.
  const auto reads = [&names](uint64_t kib) {
    return tool_within(kib << 10, {"-j1", "--check", names[0]}).status == 3;
  };
  uint64_t lo = 1024, hi = 65536; // KiB
  ASSERT_TRUE(reads(hi));
  while (hi - lo > 8) {
    const uint64_t mid = (lo + hi) / 2;
    if (reads(mid))
      hi = mid;
    else
      lo = mid;
  }
  for (const std::size_t n : {std::size_t(3), std::size_t(10), std::size_t(300)}) {
    std::vector<std::string> args = {"-j1", "--check"};
    args.insert(args.end(), names.begin(), names.begin() + static_cast<std::ptrdiff_t>(n));
    for (uint64_t kib = hi + 32; kib <= hi + 512; kib += 32) {
      SCOPED_TRACE(std::to_string(n) + " files in " + std::to_string(kib) + " KiB, " +
                   std::to_string(hi) + " for one");
      const limited_run r = tool_within(kib << 10, args);
      ASSERT_TRUE(r.exited) << "signal " << r.status;
      std::size_t failed = 0;
      for (std::size_t at = r.err.find("out of memory"); at != std::string::npos;
           at = r.err.find("out of memory", at + 1))
        ++failed;
      EXPECT_TRUE(failed == 0 || failed == n)
          << failed << " of " << n << " failed: " << r.err.substr(0, 300);
      if (kib == hi + 512) {
        EXPECT_EQ(failed, 0u) << r.err.substr(0, 300);
      }
    }
  }
  for (const std::string &name : names)
    std::remove(name.c_str());
  rmdir(dir.c_str());
}

// A file that cannot be opened for want of file descriptors, which the files
// beside it hold, runs again once they have closed them, with fewer at once:
// 300 files with room for a few open at a time read whole at every number of
// workers.
TEST(Failure, FilesOutOfDescriptorsRunAgainFewerAtOnce) {
  const small_files many(300);
  const outcome want = run(many.args({PROGRAM_BALANCES, "--json"}));
  ASSERT_EQ(want.status, 0);
  for (const char *jobs : {"-j1", "-j2", "-j0", "-j32", "-j64"}) {
    SCOPED_TRACE(jobs);
    const limited_run r = tool_limited(RLIMIT_NOFILE, 12, many.args({jobs, "--json"}));
    ASSERT_TRUE(r.exited) << "signal " << r.status;
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
    EXPECT_TRUE(r.out == want.out) << "other output than without a limit";
    EXPECT_EQ(r.err, "");
  }
}

// With too little address space for a thread each, fewer threads do the work,
// down to one, and say nothing of it.
TEST(Failure, FewerThreadsWhenMemoryIsShort) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  std::string bytes;
  for (int i = 0; bytes.size() < (size_t(20) << 20); ++i)
    bytes += std::to_string(i / 4) + " 1 " + std::to_string(i % 1000) + " -3 77\n";
  tempfile f(bytes);
  const std::string want = run({PROGRAM_BALANCES, "-j1", f.path()}).out;
  for (uint64_t limit : {uint64_t(40000) << 10, uint64_t(100000) << 10}) {
    SCOPED_TRACE("address space " + std::to_string(limit >> 10) + " KiB");
    const limited_run r = tool_within(limit, {"-j", "64", f.path()});
    ASSERT_TRUE(r.exited) << "signal " << r.status;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == want) << "other balances than one thread gives";
  }
}

TEST(Failure, TheToolReportsAReadError) {
  if (system("strace -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no strace here to make a read fail";
  tempfile f(many_lines());
  for (const char *jobs : {"-j1", "-j4"}) {
    SCOPED_TRACE(jobs);
    outcome r = run({"/bin/sh", "-c",
                     // LeakSanitizer cannot run under ptrace; the leak check is not this test's.
                     std::string("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P '") +
                         f.path() + "' -e trace=read,pread64 -e inject=read:error=EIO:when=2 " +
                         "-e inject=pread64:error=EIO " + PROGRAM_BALANCES + " " + jobs + " '" +
                         f.path() + "'"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "balances: " + f.path() + ": read error: Input/output error\n");
  }
}

// Inputs that can be read only once give what a regular file with the same
// bytes gives.
TEST(Failure, AFifoAndStandardInputAreReadOnce) {
  const std::string bytes = "0 1 5 -5\n1 1 7\n1 2 3\n";
  tempfile regular(bytes);
  const std::string want = run({PROGRAM_BALANCES, regular.path()}).out;
  ASSERT_EQ(want, "0 0\n1 10\n");

  const std::string fifo = temp_path();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    if (std::FILE *w = std::fopen(fifo.c_str(), "wb")) {
      std::fputs(bytes.c_str(), w);
      std::fclose(w);
    }
  });
  outcome r = run({PROGRAM_BALANCES, fifo});
  writer.join();
  std::remove(fifo.c_str());
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.status, 0);

  const std::string tool = PROGRAM_BALANCES;
  for (const std::string &how :
       {"'" + tool + "' /dev/stdin", "'" + tool + "' -", "'" + tool + "'"}) {
    SCOPED_TRACE(how);
    outcome piped = run({"/bin/sh", "-c", "printf '0 1 5 -5\\n1 1 7\\n1 2 3\\n' | " + how});
    EXPECT_EQ(piped.out, want);
    EXPECT_EQ(piped.status, 0);
  }
  // A file of one run of Asz 0 summing to 0 from a pipe: the record is seen.
  outcome zero = run({"/bin/sh", "-c", "printf '0 1 5 -5\\n' | '" + tool + "' /dev/stdin"});
  EXPECT_EQ(zero.out, "0 0\n");
}

// A stream named twice is read once, for its first name, and the later name
// gives nothing, at every thread setting: the two never share its bytes. A
// regular file is read for every name, as cat reads it.
TEST(Failure, AStreamNamedTwiceIsReadOnce) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i)
    bytes += std::to_string(i / 3) + " 1 " + std::to_string(i % 1000 - 500) + "\n";
  tempfile regular(bytes);
  const std::string tool = PROGRAM_BALANCES;
  const std::string once = run({tool, regular.path()}).out;
  ASSERT_EQ(std::count(once.begin(), once.end(), '\n'), 66667);
  const std::string f = "'" + regular.path() + "'";
  const struct {
    std::string before, names, after, out;
  } cases[] = {
      {"cat " + f + " | ", "- -", "", once},
      {"cat " + f + " | ", "- /dev/stdin", "", once},
      {"cat " + f + " | ", "/dev/stdin /proc/self/fd/0 -", "", once},
      {"", "- -", " <" + f, once},
      // /dev/stdin opens the redirected file anew, at its start.
      {"", "- /dev/stdin", " <" + f, once + once},
      {"", f + " " + f, "", once + once},
  };
  for (const auto &c : cases)
    for (const char *jobs : {"-j1", "-j2", "-j0"}) {
      SCOPED_TRACE(c.before + c.names + c.after + " " + jobs);
      const outcome r =
          run({"/bin/sh", "-c",
               c.before + "'" + tool + "' --no-filename " + jobs + " " + c.names + c.after});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == c.out) << "other balances than the input's, once or twice";
      EXPECT_EQ(r.err, "");
    }

  // A FIFO named twice: the second name is not opened, which would wait for a
  // writer that never comes again.
  const std::string fifo = temp_path();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    if (std::FILE *w = std::fopen(fifo.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), w);
      std::fclose(w);
    }
  });
  const outcome r = run({"/bin/sh", "-c",
                         "timeout 20 '" + tool + "' --json '" + fifo + "' '" + fifo +
                             "' | grep '\"end\"' | cut -d, -f3"});
  writer.join();
  std::remove(fifo.c_str());
  EXPECT_EQ(r.out, "\"records\":200000\n\"records\":0\n");
}

// A producer that goes on for ever after the data's end: the balances come at
// once and the tool ends (timeout's status 124 says it did not). The bytes read
// with the end show that more follows (one write holds them), so the finding
// says that the rest was not read.
TEST(Failure, AnEndlessPipeIsNotReadPastTheEndOfTheData) {
  const std::string tool = PROGRAM_BALANCES;
  const struct {
    const char *name, *data, *out, *finding;
  } cases[] = {
      {"an empty line", "1 1 1\\n\\n4 4 4\\n", "1 1\n", "<stdin>:2:1: "},
      {"a byte 26", "1 1 1\\n2 2 2\\032 4 4\\n", "1 1\n2 2\n", "<stdin>:2:6: "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const outcome r = run({"/bin/sh", "-c",
                           std::string("(printf '") + c.data + "'; exec yes 3 3 3) | timeout 20 '" +
                               tool + "' --check"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.finding), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("what follows is not read"), std::string::npos) << r.err;
  }
}
#endif

#endif

} // namespace
