// balances: prints the balances of payment files, one a line, "asz egynl", and
// tells on standard error what the files held that was not taken.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#endif

#include <egyenlegek.h>

#include "arguments.h"
#include "driver.h"
#include "escape.h"
#include "options.h"
#include "output.h"
#include "progress.h"

namespace {

// Prints `text` to standard output: 0, or 1 with the reason when it cannot be
// written.
int print(const std::string &text) {
  standard_output out;
  out.write_lines(text);
  if (!out.finish()) {
    tell_write_error(out.error());
    return 1;
  }
  return 0;
}

#ifdef _WIN32
// Names and texts are UTF-8: a console shows them so once told, and is given
// back its code page at the exit.
UINT old_code_page = 0;
void restore_code_page() { SetConsoleOutputCP(old_code_page); }
void console_utf8() {
  old_code_page = GetConsoleOutputCP();
  if (old_code_page != 0 && old_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0)
    std::atexit(restore_code_page);
}
#else
void console_utf8() {}
#endif

int run(int argc, char **argv) {
  std::vector<std::string> args = arguments(argc, argv);
  if (!args.empty())
    args.erase(args.begin());
  const parsed p = parse(args, std::getenv("POSIXLY_CORRECT") != nullptr);
  if (p.what == parsed::usage_error) {
    std::fprintf(stderr, "balances: %s\nTry 'balances --help' for more information.\n",
                 shown_text(p.error).c_str());
    return 2;
  }
  if (p.what == parsed::help)
    return print(help_text());
  if (const char *k = payfile::unknown_kernel(); k != nullptr) {
    std::fprintf(stderr, "balances: PAYFILE_KERNEL=%s names no line kernel level (%s)\n",
                 shown_text(k).c_str(), level_names(levels_of::every, " or ").c_str());
    return 2;
  }
  if (p.what == parsed::version)
    return print(version_text(PAYFILE_VERSION));

  const settings &s = p.s;
  bool reads_stdin = s.files.empty();
  for (const std::string &f : s.files)
    reads_stdin = reads_stdin || f == "-";
  progress shows(progress_allowed(s.progress, reads_stdin), s.progress == 2, workers_for(s));
  standard_output out;
  int status;
  {
    standard_error err(shows);
    status = run_files(s, shows, out, err);
    // Standard error that cannot be written is a failure nobody can be told of.
    err.flush();
    if (!err.ok())
      status = 1;
  }
  shows.stop();
  if (!out.finish()) {
    tell_write_error(out.error());
    return 1;
  }
  return status;
}

// Under a limited address space, one heap for every thread and stacks of
// 2 MiB. The C library gives a thread a heap of its own, 64 MiB of address
// space reserved, and a stack of the stack limit (8 MiB), and it keeps both
// when the thread ends (up to 40 MiB of stacks, for threads to come): under
// ulimit -v they leave no room for the work that fewer files or threads at
// once would do. The threads' work keeps little on its stack. And a file's
// blocks (a read block, a part's text, a decoder's buffers) are mapped for it
// and unmapped after it: the C library would raise its threshold for mapping
// to the largest block let go and take the next files' blocks from the heap,
// whose free room the small blocks between them cut up, so that a file short
// of memory after another was not short on its own. The heap grows by what is
// asked, without the 128 KiB it would add for the next growth: near the limit
// that pad failed a name's or a finding's few bytes.
void one_heap_when_limited() {
#ifdef __GLIBC__
  rlimit r{};
  if (getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
    return;
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 64 << 10);
  mallopt(M_TOP_PAD, 0);
  pthread_attr_t a;
  if (pthread_attr_init(&a) != 0)
    return;
  if (pthread_attr_setstacksize(&a, std::size_t(2) << 20) == 0)
    pthread_setattr_default_np(&a);
  pthread_attr_destroy(&a);
#endif
}

} // namespace

int main(int argc, char **argv) {
  console_utf8();
  one_heap_when_limited();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("balances: out of memory\n", stderr);
    return 1;
  }
}
