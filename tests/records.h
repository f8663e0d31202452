#ifndef PAYFILE_TESTS_RECORDS_H
#define PAYFILE_TESTS_RECORDS_H

// Records as text, so that expectations read like the file they come from:
// "norm 5 1 [10 20]" is a read that gave norm with Asz 5, ho 1 and two amounts.

#include <string>
#include <vector>

#include <infile.h>

#include "tempfile.h"

inline std::string show(const befizetes &d) {
  std::string s = std::to_string(d.Asz) + " " + std::to_string(d.ho) + " [";
  for (size_t i = 0; i < d.be.size(); ++i)
    s += (i ? " " : "") + std::to_string(d.be[i]);
  return s + "]";
}

inline std::string show(Statusz s, const befizetes &d) {
  return (s == norm ? "norm " : "abnorm ") + show(d);
}

// A record that no read can produce, so that "left untouched" shows.
inline befizetes sentinel() { return {-7, -8, {-9}}; }

// Reads `bytes` as a payment file, `reads` times, into one record that starts as
// sentinel(), and shows the outcome of each read.
inline std::vector<std::string> read_file(const std::string &bytes, size_t reads) {
  tempfile f(bytes);
  infile x;
  x.Nyit(f.path());
  befizetes d = sentinel();
  std::vector<std::string> seen;
  for (size_t i = 0; i < reads; ++i) {
    Statusz s = norm;
    x.Read(s, d);
    seen.push_back(show(s, d));
  }
  x.Zar();
  return seen;
}

#endif
