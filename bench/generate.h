#ifndef PAYFILE_BENCH_GENERATE_H
#define PAYFILE_BENCH_GENERATE_H

// Realistic payment files for benchmarks, the same bytes for the same seed on
// every platform: runs of records with one Asz, a month-like ho, a few amounts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace gen {

struct shape {
  int min_amounts = 0; // each line has min_amounts..max_amounts amounts
  int max_amounts = 8;
  int max_digits = 7; // each amount has 1..max_digits digits
  int max_run = 6;    // each run has 1..max_run records
  bool crlf = false;  // lines end in CR LF instead of LF
};

// splitmix64: tiny, fast, and fully specified, unlike the standard distributions.
class rng {
public:
  explicit rng(uint64_t seed) : s(seed) {}
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // Uniform enough in [lo, hi] for benchmark data.
  int in(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1));
  }

private:
  uint64_t s;
};

// Appends whole lines to `out` until it holds at least `bytes` bytes.
inline void generate(std::string &out, size_t bytes, const shape &sh, uint64_t seed) {
  static const int pow10[] = {1,      10,      100,      1000,      10000,
                              100000, 1000000, 10000000, 100000000, 1000000000};
  rng r(seed);
  int asz = 0;
  char num[16];
  while (out.size() < bytes) {
    asz += r.in(1, 50);
    int run = r.in(1, sh.max_run);
    for (int i = 0; i < run; ++i) {
      out += std::to_string(asz);
      out += ' ';
      out += std::to_string(r.in(1, 12));
      for (int n = r.in(sh.min_amounts, sh.max_amounts); n > 0; --n) {
        int d = r.in(1, sh.max_digits);
        int v = r.in(d == 1 ? 0 : pow10[d - 1], pow10[d] - 1);
        int len = std::snprintf(num, sizeof num, " %s%d", r.in(0, 9) == 0 ? "-" : "", v);
        out.append(num, static_cast<size_t>(len));
      }
      out += sh.crlf ? "\r\n" : "\n";
    }
  }
}

} // namespace gen

#endif
