// Fuzz target of the zip reader (payfile/zip.h): the central directory read
// from untrusted bytes, then each entry opened and read to its end. Every
// entry the directory gives lies in the bytes, before the directory; no read
// goes past them; an entry ends whole or with a message. Aborts otherwise.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <payfile/decode.h>
#include <payfile/zip.h>

#include "codec/zip.h"
#include "tempfile.h"

namespace {

[[noreturn]] void fault(const char *what, std::uint64_t a, std::uint64_t b) {
  std::fprintf(stderr, "zip: %s (%llu, %llu)\n", what, static_cast<unsigned long long>(a),
               static_cast<unsigned long long>(b));
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  std::vector<payfile::zip_entry> all;
  const std::string why = payfile_codec::zip_directory(
      [&bytes](char *p, std::size_t n, std::uint64_t at, int &) -> std::ptrdiff_t {
        if (at > bytes.size())
          fault("a read past the end", at, bytes.size());
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes.size() - at));
        bytes.copy(p, k, static_cast<std::size_t>(at));
        return static_cast<std::ptrdiff_t>(k);
      },
      bytes.size(), all);
  if (!why.empty())
    return 0;
  for (const payfile::zip_entry &e : all) {
    if (e.offset + 30 + e.packed > bytes.size() || e.offset + 30 + e.packed < e.offset)
      fault("an entry past the end", e.offset, e.packed);
    if (!e.name.empty() && e.name.back() == '/')
      fault("a directory given as an entry", e.offset, 0);
  }
  // The entries read from a file, as the tool reads them.
  tempfile f(bytes);
  auto file = std::make_shared<payfile::input>();
  if (file->open(f.path()) != 0)
    std::abort();
  for (const payfile::zip_entry &e : all) {
    payfile::decoded entry;
    if (!payfile::open_entry(file, e, entry).empty())
      continue;
    std::vector<char> b(1 << 16);
    std::uint64_t text = 0;
    int error = 0;
    for (std::ptrdiff_t n; (n = entry.text().read(b.data(), b.size(), error)) > 0;)
      text += static_cast<std::uint64_t>(n);
    const std::string end = entry.finish(payfile::failure());
    if (end.empty() && text != e.size)
      fault("an entry whole with another size", text, e.size);
  }
  return 0;
}
