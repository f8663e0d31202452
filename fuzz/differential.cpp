// Differential fuzz target: the payfile reader and enumerator against the plain
// reference over the same bytes. Aborts at the first difference in any status,
// record, balance or End value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <felsorolo.h>
#include <infile.h>

#include "reference.h"
#include "tempfile.h"

namespace {

[[noreturn]] void differ(const char *what, size_t step) {
  std::fprintf(stderr, "difference in %s at step %zu\n", what, step);
  std::abort();
}

void compare_reads(const std::string &path, const std::string &bytes) {
  reference::reader want(bytes);
  infile x;
  x.Nyit(path);
  // Both records start alike and carry over what abnorm reads leave in them.
  befizetes got_d{-1, -2, {-3}}, want_d{-1, -2, {-3}};
  const size_t lines = reference::lines(bytes).size();
  for (size_t i = 0; i < lines + 2; ++i) {
    Statusz got_s = norm, want_s = norm;
    x.Read(got_s, got_d);
    want.Read(want_s, want_d);
    if (got_s != want_s)
      differ("Statusz", i);
    if (got_d.Asz != want_d.Asz)
      differ("Asz", i);
    if (got_d.ho != want_d.ho)
      differ("ho", i);
    if (got_d.be != want_d.be)
      differ("be", i);
  }
  x.Zar();
}

void compare_balances(const std::string &path, const std::string &bytes) {
  reference::enumerator want(bytes);
  felsorolo f(path);
  f.First();
  want.First();
  // Two steps past the end: Next there must read nothing and give 0.
  for (size_t step = 0, past = 0; past < 3; ++step) {
    if (f.End() != want.End())
      differ("End", step);
    if (f.Current().asz != want.Current().asz)
      differ("asz", step);
    if (f.Current().egynl != want.Current().egynl)
      differ("egynl", step);
    if (f.End())
      ++past;
    f.Next();
    want.Next();
  }
  f.Zar();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  tempfile file(bytes);
  compare_reads(file.path(), bytes);
  compare_balances(file.path(), bytes);
  return 0;
}
