#ifndef PAYFILE_TESTS_RUN_H
#define PAYFILE_TESTS_RUN_H

#include <string>
#include <vector>

// Runs a built program as its own process and collects what it did.
// `broken`: a pipe whose reading end is closed, written with SIGPIPE ignored,
// so that every write fails.
enum class stream { file, closed, full, broken };

struct outcome {
  int status = -1; // exit status; -1 when the process did not exit normally
  std::string out; // bytes written to standard output
  std::string err; // bytes written to standard error
};

// Runs `argv[0]` with the arguments `argv[1..]`. Standard input is an empty
// file or closed; standard output is captured, closed, or a full device (where the
// platform has one); standard error is captured or a broken pipe.
outcome run(const std::vector<std::string> &argv, stream in = stream::file,
            stream out = stream::file, stream err = stream::file);

// Whether `run` can give the program a full standard output device here.
bool have_full_device();

#ifndef _WIN32
// The argv of `program` run with `args`, for execv. It points into both, so
// they must outlive it; made before fork, so that the child allocates nothing.
std::vector<char *> exec_argv(const char *program, const std::vector<std::string> &args);

// Whether a lowered address space limit (RLIMIT_AS, ulimit -v) can be tested
// here: not under qemu-user, which accepts the limit from its program and
// applies none, and cannot start under a limit set before it (its own memory).
bool address_space_limits();
inline const char *const no_address_space_limits =
    "an address space limit cannot be tested here (qemu-user)";

// Whether AddressSanitizer is built in: its shadow memory does not fit a
// lowered address space.
#if defined(__SANITIZE_ADDRESS__)
#define PAYFILE_TESTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAYFILE_TESTS_ASAN 1
#endif
#endif
#ifdef PAYFILE_TESTS_ASAN
inline constexpr bool asan_built_in = true;
#else
inline constexpr bool asan_built_in = false;
#endif
inline const char *const asan_needs_room =
    "the sanitizer's shadow memory does not fit a lowered address space";

// Skips the test (a googletest test body) where a lowered address space cannot
// be tested: under AddressSanitizer, or where the limit does not take hold.
#define SKIP_WITHOUT_ADDRESS_SPACE_LIMITS()                                                        \
  do {                                                                                             \
    if (asan_built_in)                                                                             \
      GTEST_SKIP() << asan_needs_room;                                                             \
    if (!address_space_limits())                                                                   \
      GTEST_SKIP() << no_address_space_limits;                                                     \
  } while (false)
#endif

// The line end a program writes to its standard output and error, which are in
// text mode: CR LF on Windows.
#ifdef _WIN32
inline const std::string eol = "\r\n";
#else
inline const std::string eol = "\n";
#endif

// Expected output written with \n, its line ends made the platform's.
inline std::string lines(const std::string &s) {
  std::string out;
  for (char c : s)
    out += c == '\n' ? eol : std::string(1, c);
  return out;
}

#endif
