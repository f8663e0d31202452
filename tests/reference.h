#ifndef PAYFILE_TESTS_REFERENCE_H
#define PAYFILE_TESTS_REFERENCE_H

// The payment file read the plain way, as the yardstick for the real reader and
// enumerator: lines cut by the text-mode rules, each line put into a fresh string
// stream and its integers taken with `>>`, runs summed with 32-bit wraparound.
// Header-only so that the tests and the fuzzers share it.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <felsorolo.h>
#include <infile.h>

namespace reference {

// The file's lines: LF ends a line, a CR before the LF is dropped, byte 26 ends
// the data, a last line without LF counts.
inline std::vector<std::string> lines(const std::string &bytes) {
  std::string data = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> out;
  size_t at = 0;
  while (at < data.size()) {
    size_t lf = data.find('\n', at);
    size_t stop = lf == std::string::npos ? data.size() : lf;
    std::string line = data.substr(at, stop - at);
    if (lf != std::string::npos && !line.empty() && line.back() == '\r')
      line.pop_back();
    out.push_back(line);
    at = lf == std::string::npos ? data.size() : lf + 1;
  }
  return out;
}

// The record of one non-empty line.
inline void parse(const std::string &line, befizetes &dx) {
  std::stringstream ss(line);
  int tmp = 0;
  dx.be.clear();
  ss >> tmp;
  dx.Asz = tmp;
  ss >> tmp;
  dx.ho = tmp;
  while (ss >> tmp)
    dx.be.push_back(tmp);
}

// infile's Read over a file's lines.
class reader {
public:
  explicit reader(const std::string &bytes) : all(lines(bytes)) {}
  void Read(Statusz &sx, befizetes &dx) {
    if (closed || next >= all.size() || all[next].empty()) {
      sx = abnorm;
      if (next < all.size())
        ++next;
      return;
    }
    sx = norm;
    parse(all[next++], dx);
  }
  void Zar() { closed = true; }

private:
  std::vector<std::string> all;
  size_t next = 0;
  bool closed = false;
};

// felsorolo over the reference reader.
class enumerator {
public:
  explicit enumerator(const std::string &bytes) : x(bytes) {}
  void First() {
    x.Read(sx, dx);
    Next();
  }
  void Next() {
    int run = dx.Asz;
    uint32_t sum = 0;
    while (sx == norm && dx.Asz == run) {
      for (int a : dx.be)
        sum += static_cast<uint32_t>(a);
      x.Read(sx, dx);
    }
    sv = {run, static_cast<int>(sum)};
  }
  bool End() const { return sx == abnorm; }
  Egyenleg Current() const { return sv; }
  void Zar() { x.Zar(); }
  // The record read ahead.
  const befizetes &ahead() const { return dx; }

private:
  reader x;
  befizetes dx;
  Statusz sx = abnorm;
  Egyenleg sv;
};

} // namespace reference

#endif
