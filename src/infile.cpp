#include "infile.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

// Byte classes of formatted integer input in the classic locale. LF never occurs
// inside a line: it marks the line's end, so it is neither white space nor digit.
enum : unsigned char { other, space, digit };

struct classes {
  unsigned char of[256] = {};
  constexpr classes() {
    for (int c : {' ', '\t', '\v', '\f', '\r'})
      of[c] = space;
    for (int c = '0'; c <= '9'; ++c)
      of[c] = digit;
  }
};
constexpr classes cls;

inline unsigned char kind(const char *p) { return cls.of[static_cast<unsigned char>(*p)]; }

// Takes integers from one line [p, e) with *e == '\n', as `>>` into an int takes
// them from a string stream holding the line: white space skipped, an optional
// sign directly before decimal digits, overflow clamped. After the first failed
// taking every further one fails and leaves tmp alone.
struct scanner {
  const char *p;
  const char *e;
  int tmp = 0;
  bool failed = false;

  bool take() {
    if (failed)
      return false;
    while (kind(p) == space)
      ++p;
    failed = true;
    if (p == e) // only white space was left: tmp keeps its value
      return false;
    bool neg = *p == '-';
    if (neg || *p == '+')
      ++p;
    if (kind(p) != digit) {
      tmp = 0;
      return false;
    }
    // Saturates well above the int range; any further digit keeps it there.
    constexpr uint64_t cap = uint64_t(1) << 40;
    uint64_t v = 0;
    do {
      if (v < cap)
        v = v * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    } while (kind(p) == digit);
    if (neg) {
      if (v > uint64_t(INT_MAX) + 1) {
        tmp = INT_MIN;
        return false;
      }
      tmp = static_cast<int>(-static_cast<int64_t>(v));
    } else {
      if (v > uint64_t(INT_MAX)) {
        tmp = INT_MAX;
        return false;
      }
      tmp = static_cast<int>(v);
    }
    failed = false;
    return true;
  }
};

} // namespace

void infile::Read(Statusz &sx, befizetes &dx) {
  const char *b = nullptr;
  const char *e = nullptr;
  if (!x.getline(b, e) || b == e) {
    sx = abnorm;
    return;
  }
  sx = norm;
  dx.be.clear();
  scanner s{b, e};
  s.take();
  dx.Asz = s.tmp;
  s.take();
  dx.ho = s.tmp;
  while (s.take())
    dx.be.push_back(s.tmp);
}

void infile::Nyit(string fname) {
  if (!x.open(fname)) {
    cout.flush();
    cerr << "Hibas fajlnev\n";
    exit(1);
  }
}

void infile::Zar() { x.close(); }
