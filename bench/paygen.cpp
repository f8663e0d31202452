// paygen: writes a generated payment file to standard output.
//   paygen MEGABYTES [SEED [MAX_AMOUNTS [MAX_DIGITS [MAX_RUN [crlf]]]]]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "generate.h"

int main(int argc, char **argv) {
  if (argc < 2 || argc > 7) {
    std::fputs("usage: paygen MEGABYTES [SEED [MAX_AMOUNTS [MAX_DIGITS [MAX_RUN [crlf]]]]]\n",
               stderr);
    return 2;
  }
  const size_t total = std::strtoull(argv[1], nullptr, 10) << 20;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  gen::shape sh;
  if (argc > 3)
    sh.max_amounts = std::atoi(argv[3]);
  if (argc > 4)
    sh.max_digits = std::atoi(argv[4]);
  if (argc > 5)
    sh.max_run = std::atoi(argv[5]);
  sh.crlf = argc > 6 && std::strcmp(argv[6], "crlf") == 0;
  if (sh.max_amounts < 0 || sh.max_digits < 1 || sh.max_digits > 9 || sh.max_run < 1) {
    std::fputs("paygen: bad shape\n", stderr);
    return 2;
  }
  // Chunks of a few MiB, each from its own seed, keep memory small for any size.
  std::string chunk;
  for (size_t done = 0, i = 0; done < total; ++i) {
    chunk.clear();
    gen::generate(chunk, std::min<size_t>(total - done, size_t(4) << 20), sh, seed * 1000003 + i);
    if (std::fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size())
      return 1;
    done += chunk.size();
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
