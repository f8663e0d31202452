// Differential fuzz target of pieces (payfile/piece.h): the input cut into
// pieces at places drawn from a hash of it, each scanned on its own, some
// taken through their byte form, and joined, against egyenlegek over the whole
// file: the same balances, summary and findings, or, for a cut that is not at
// a line end, the refusal. A piece's bytes with one byte changed must be
// refused. Aborts at the first difference.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <egyenlegek.h>
#include <payfile/piece.h>

#include "tempfile.h"

namespace {

[[noreturn]] void differ(const char *what, const std::string &a, const std::string &b) {
  std::fprintf(stderr, "difference in %s:\n--- whole file\n%s\n--- pieces\n%s\n", what, a.c_str(),
               b.c_str());
  std::abort();
}

struct draws {
  uint64_t h;
  uint64_t next() { // splitmix64
    uint64_t z = h += 0x9e3779b97f4a7c15u;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
};

draws draw(const std::string &bytes) {
  uint64_t h = 14695981039346656037u; // FNV-1a
  for (char c : bytes)
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return {h};
}

std::string shown(const std::vector<Egyenleg> &balances, const std::vector<payfile::finding> &found,
                  const payfile::summary &s) {
  std::string t;
  for (const Egyenleg &b : balances)
    t += std::to_string(b.asz) + " " + std::to_string(b.egynl) + "\n";
  for (const payfile::finding &f : found)
    t += std::to_string(f.line) + ":" + std::to_string(f.column) + " " + payfile::name_of(f.kind) +
         " " + f.detail + "\n";
  t += std::to_string(s.records) + " " + std::to_string(s.balances) + " " +
       std::to_string(s.findings) + " " + std::to_string(s.lines) + " " + std::to_string(s.first) +
       " " + std::to_string(s.kinds) + " " + payfile::describe(s.failed) + " " +
       std::to_string(s.ended.line) + ":" + std::to_string(s.ended.column) + " " + s.ended.detail;
  return t;
}

bool at_line_end(const std::string &b, size_t at) {
  return at == 0 || at == b.size() || b[at - 1] == '\n' || (b[at - 1] == '\r' && b[at] == '\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  draws d = draw(bytes);
  payfile::options opt;
  opt.jobs = 1;
  opt.findings = d.next() % 4 != 0;

  std::vector<Egyenleg> balances;
  std::vector<payfile::finding> found;
  const auto out = [&](const Egyenleg *b, size_t n) { balances.insert(balances.end(), b, b + n); };
  const auto take = [&](const payfile::finding &f) { found.push_back(f); };
  std::string want;
  {
    tempfile file(bytes);
    payfile::input in;
    if (in.open(file.path()) != 0)
      std::abort();
    const payfile::summary s = payfile::egyenlegek(in, opt, out, take);
    want = shown(balances, found, s);
  }

  // Up to eight cuts: most moved on to the next line end, some left where they fall.
  std::vector<size_t> cuts;
  const unsigned n = static_cast<unsigned>(d.next() % 9);
  bool line_ends = true;
  for (unsigned i = 0; i < n; ++i) {
    size_t c = size == 0 ? 0 : static_cast<size_t>(d.next() % (size + 1));
    if (d.next() % 8 != 0)
      while (!at_line_end(bytes, c))
        ++c;
    if (!cuts.empty() && c < cuts.back())
      c = cuts.back();
    line_ends = line_ends && at_line_end(bytes, c);
    cuts.push_back(c);
  }
  std::vector<payfile::piece> pieces;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : size;
    payfile::piece p = payfile::scan_piece(bytes.data() + from, to - from, from == 0, opt);
    if (d.next() % 2 == 0) {
      std::string b = payfile::to_bytes(p);
      payfile::piece back;
      if (!payfile::from_bytes(b.data(), b.size(), back) || payfile::to_bytes(back) != b)
        differ("the byte form", b, payfile::to_bytes(back));
      p = std::move(back);
      const size_t at = static_cast<size_t>(d.next() % b.size());
      b[at] = static_cast<char>(static_cast<unsigned char>(b[at]) ^ (1 + d.next() % 255));
      if (payfile::from_bytes(b.data(), b.size(), back))
        differ("a changed byte form, read", "refused", std::to_string(at));
    }
    pieces.push_back(std::move(p));
    from = to;
  }
  balances.clear();
  found.clear();
  const payfile::summary s = payfile::join(pieces.data(), pieces.size(), opt, out, take);
  const std::string got = shown(balances, found, s);
  if (line_ends ? got != want : s.failed.cause != payfile::failure::bad_cut)
    differ(line_ends ? "the join" : "the refusal of a cut", want, got);
  return 0;
}
