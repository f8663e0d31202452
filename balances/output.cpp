#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "progress.h"

void standard_output::write(const char *p, std::size_t n) {
  if (!good || n == 0)
    return;
  errno = 0;
  if (std::fwrite(p, 1, n, stdout) != n) {
    good = false;
    failed = errno;
  }
}

bool standard_output::finish() {
  if (!good)
    return false;
  errno = 0;
  if (std::fflush(stdout) != 0) {
    good = false;
    failed = errno;
  }
  return good;
}

void standard_error::write(const std::string &s) {
  if (held.empty() && s.size() >= (std::size_t(1) << 16)) {
    shows.write([&s] {
      std::fwrite(s.data(), 1, s.size(), stderr);
      std::fflush(stderr);
    });
    return;
  }
  held += s;
  if (held.size() >= (std::size_t(1) << 16))
    flush();
}

void standard_error::flush() {
  if (held.empty())
    return;
  shows.write([this] {
    std::fwrite(held.data(), 1, held.size(), stderr);
    std::fflush(stderr);
  });
  held.clear();
}

void tell_write_error(int error) {
  if (error != 0)
    std::fprintf(stderr, "balances: cannot write the output: %s\n", std::strerror(error));
  else
    std::fputs("balances: cannot write the output\n", stderr);
}
