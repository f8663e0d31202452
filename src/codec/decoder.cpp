#include <cstring>

#include "codec.h"

namespace payfile_codec {

std::ptrdiff_t decoder::read(char *p, std::size_t n, int &error) {
  const std::size_t got = failed() ? 0 : fill(p, n);
  if (got == 0 && failed()) {
    error = error_number;
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

void decoder::fail(std::string message, int error) {
  why = std::move(message);
  error_number = error;
}

void decoder::fail_read(int error) {
  fail(std::string("read error: ") + std::strerror(error), error);
}

void decoder::fail_cut() {
  fail(std::string("the ") + format + " data ends early: the file is cut short");
}

void decoder::fail_corrupt(const std::string &what) {
  fail(std::string("the ") + format + " data is corrupt (" + what + ")");
}

void decoder::fail_memory(const std::string &what) {
  fail(what.empty() ? std::string("out of memory to decompress")
                    : "out of memory to decompress: " + what,
       ENOMEM);
}

void decoder::trailing(bool padding) {
  const std::uint64_t from = raw.offset();
  bool zeros = true;
  int error = 0;
  if (!raw.skip_rest(zeros, error)) {
    fail_read(error);
  } else if (!zeros || !padding) {
    const std::uint64_t n = raw.offset() - from;
    fail(std::string("the ") + format + " data is whole, but " + std::to_string(n) +
         (n == 1 ? " byte" : " bytes") + " after its end " + (n == 1 ? "is" : "are") + " not " +
         format);
  }
}

std::string mib(std::uint64_t n) { return std::to_string((n + (1u << 20) - 1) >> 20) + " MiB"; }

} // namespace payfile_codec
