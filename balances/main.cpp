// balances: prints the balances of a payment file, one a line, "asz egynl", and
// tells on standard error what the file held that was not taken.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <egyenlegek.h>

#include "arguments.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

const char usage[] =
    "usage: balances [OPTION]... [FILE]\n"
    "Prints one line \"Asz sum\" for every run of consecutive records with the same\n"
    "Asz in the payment file FILE, in file order; with no FILE, or when FILE is -,\n"
    "reads standard input. An empty line or a byte 26 ends the file's data.\n"
    "\n"
    "  -j, --jobs N     use N threads (default: every processor for a large regular\n"
    "                   file, one otherwise)\n"
    "      --check      list every finding on standard error, one a line:\n"
    "                   FILE:LINE:COLUMN: kind: detail\n"
    "  -q, --quiet      no summary of the findings\n"
    "      --progress   show the progress on standard error from the start\n"
    "      --no-progress  never show it (by default it shows on a terminal once\n"
    "                   the run takes more than a second)\n"
    "  -h, --help       show this help\n"
    "      --version    show the version\n"
    "\n"
    "Findings: text left that is not a number, a number out of range, a line with\n"
    "fewer than two numbers, data that ends early at an empty line or a byte 26,\n"
    "a byte order mark or UTF-16 text, a CR without LF.\n"
    "\n"
    "Exit status: 0 success; 1 the input cannot be opened or read, or the output\n"
    "cannot be written (whatever was printed before); 2 a usage error; 3 findings\n"
    "under --check.\n";

// The balances' text goes to standard output in the blocks it comes in; a failed
// write is remembered and the rest is not written.
class output {
public:
  // On Windows the text's line ends are made CR LF here, and standard output is
  // binary: in text mode the C library makes them and writes 2 KiB at a time. It
  // also gives a standard output that is a character device (a console, NUL) no
  // buffer, and writes what a write leaves below 4 KiB a byte at a time, each
  // byte asking the system whether the device is a console.
  output() {
#ifdef _WIN32
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    std::setvbuf(stdout, nullptr, _IOFBF, size_t(1) << 16);
#endif
  }

  void write(const char *p, size_t n) {
#ifdef _WIN32
    while (ok && n > 0) {
      const size_t take = n < chunk ? n : chunk;
      size_t used = 0;
      for (size_t i = 0; i < take; ++i) {
        if (p[i] == '\n')
          crlf[used++] = '\r';
        crlf[used++] = p[i];
      }
      put(crlf, used);
      p += take;
      n -= take;
    }
#else
    put(p, n);
#endif
  }
  // False when any write failed.
  bool finish() { return std::fflush(stdout) == 0 && ok; }

private:
  void put(const char *p, size_t n) {
    if (ok && std::fwrite(p, 1, n, stdout) != n)
      ok = false;
  }

  bool ok = true;
#ifdef _WIN32
  static constexpr size_t chunk = size_t(1) << 16;
  char crlf[2 * chunk];
#endif
};

// The one-line progress display on standard error, redrawn a few times a second
// from its own thread, and erased at the end.
class progress {
public:
  // `when`: 0 never, 1 on a terminal after a second, 2 from the start anywhere.
  progress(int when, std::uint64_t size) : total(size) {
    if (when == 0 || (when == 1 && isatty(fileno(stderr)) == 0))
      return;
    try {
      thread = std::thread([this, when] { loop(when == 2); });
    } catch (const std::system_error &) {
      // No display, the same result.
    }
  }
  progress(const progress &) = delete;
  progress &operator=(const progress &) = delete;
  ~progress() { stop(); }

  void stop() {
    if (!thread.joinable())
      return;
    {
      std::lock_guard<std::mutex> lock(mu);
      done = true;
    }
    wake.notify_all();
    thread.join();
  }

  // Standard error is shared with the display: a finding is written between
  // its redrawings, the display erased first.
  template <class F> void write(F f) {
    std::lock_guard<std::mutex> lock(mu);
    if (shown) {
      std::fputs("\r\033[K", stderr);
      shown = false;
    }
    f();
  }

  std::atomic<std::uint64_t> bytes{0};

private:
  void loop(bool at_once) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mu);
    bool drawn = false;
    for (;;) {
      const bool end = wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return done; });
      const double s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (at_once || s > 1.0 || (end && drawn)) {
        draw(s, end);
        drawn = true;
      }
      if (end)
        break;
    }
    if (shown)
      std::fputs("\r\033[K", stderr);
    shown = false;
    std::fflush(stderr);
  }

  void draw(double s, bool end) {
    const double got = static_cast<double>(bytes.load(std::memory_order_relaxed));
    const double rate = s > 0 ? got / s : 0;
    char text[160];
    int n = std::snprintf(text, sizeof text, "\rbalances: %.1f MB", got / 1e6);
    if (total > 0)
      n +=
          std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " of %.1f MB (%.0f%%)",
                        static_cast<double>(total) / 1e6, 100.0 * got / static_cast<double>(total));
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %.0f MB/s", rate / 1e6);
    if (total > 0 && rate > 0 && !end) {
      const double left = (static_cast<double>(total) - got) / rate;
      n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %.0f s left",
                         left < 0 ? 0 : left);
    }
    std::fputs(text, stderr);
    std::fputs("\033[K", stderr);
    std::fflush(stderr);
    shown = true;
  }

  std::uint64_t total;
  std::thread thread;
  std::mutex mu;
  std::condition_variable wake;
  bool done = false;
  bool shown = false;
};

int usage_error(const std::string &why) {
  std::fprintf(stderr, "balances: %s\n%s", why.c_str(), usage);
  return 2;
}

// Prints `text` to standard output: 0, or 1 when it cannot be written.
int print(const char *text) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fputs("balances: cannot write the output\n", stderr);
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args = arguments(argc, argv);
  std::string name;
  int files = 0;
  bool options = true, check = false, quiet = false;
  int show_progress = 1;
  payfile::options opt;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (options && a.size() > 1 && a[0] == '-') {
      if (a == "--") {
        options = false;
      } else if (a == "--help" || a == "-h") {
        return print(usage);
      } else if (a == "--version") {
        return print("balances " PAYFILE_VERSION "\n");
      } else if (a == "--check") {
        check = true;
      } else if (a == "-q" || a == "--quiet") {
        quiet = true;
      } else if (a == "--progress") {
        show_progress = 2;
      } else if (a == "--no-progress") {
        show_progress = 0;
      } else if (a == "-j" || a == "--jobs" || a.rfind("--jobs=", 0) == 0 ||
                 (a.rfind("-j", 0) == 0 && a.size() > 2)) {
        std::string n;
        if (a == "-j" || a == "--jobs") {
          if (++i == args.size())
            return usage_error("option '" + a + "' needs a number");
          n = args[i];
        } else {
          n = a.substr(a[1] == 'j' ? 2 : 7);
        }
        char *end = nullptr;
        errno = 0;
        const unsigned long v = std::strtoul(n.c_str(), &end, 10);
        if (n.empty() || *end != '\0' || errno != 0 || v == 0 || v > 1024 || n[0] == '-')
          return usage_error("bad number of jobs '" + n + "'");
        opt.jobs = static_cast<unsigned>(v);
      } else {
        return usage_error("unknown option '" + a + "'");
      }
      continue;
    }
    name = a;
    ++files;
  }
  if (files > 1)
    return usage_error("one FILE at most");

  const bool from_stdin = files == 0 || name == "-";
  const std::string shown = from_stdin ? std::string("-") : name;
  payfile::input in;
  if (const int e = from_stdin ? in.open_stdin() : in.open(name); e != 0) {
    std::fprintf(stderr, "balances: %s: %s\n", from_stdin ? "standard input" : name.c_str(),
                 std::strerror(e));
    return 1;
  }

  static output out;
  progress shows(show_progress, in.seekable() ? in.size() : 0);
  opt.findings = true;
  opt.progress = &shows.bytes;
  const payfile::summary sum = payfile::egyenlegek_text(
      in, opt, [](const char *text, size_t n) { out.write(text, n); },
      [&](const payfile::finding &f) {
        if (check)
          shows.write([&] {
            std::fprintf(stderr, "%s:%llu:%llu: %s: %s\n", shown.c_str(),
                         static_cast<unsigned long long>(f.line),
                         static_cast<unsigned long long>(f.column), payfile::name_of(f.kind),
                         f.detail.c_str());
          });
      });
  shows.stop();
  const bool written = out.finish();
  const char *what = from_stdin ? "standard input" : name.c_str();
  if (sum.failed) {
    std::fprintf(stderr, "balances: %s: %s\n", what, payfile::describe(sum.failed).c_str());
    return 1;
  }
  if (!written) {
    std::fputs("balances: cannot write the output\n", stderr);
    return 1;
  }
  if (sum.findings > 0 && !quiet && !check)
    std::fprintf(stderr,
                 "balances: %s: %llu %s findings, the first on line %llu; "
                 "balances --check lists them\n",
                 what, static_cast<unsigned long long>(sum.lines),
                 sum.lines == 1 ? "line has" : "lines have",
                 static_cast<unsigned long long>(sum.first));
  return check && sum.findings > 0 ? 3 : 0;
}
