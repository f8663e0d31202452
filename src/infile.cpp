#include "infile.h"

#include <cstdlib>

#include "linescan.h"

void infile::Read(Statusz &sx, befizetes &dx) {
  const char *p = x.line();
  if (p == nullptr) {
    sx = abnorm;
    return;
  }
  if (x.empty(p)) {
    x.next(x.end_of(p));
    sx = abnorm;
    return;
  }
  sx = norm;
  dx.be.clear();
  // The line is passed before its numbers are taken: its bytes stay in place until
  // the next line is asked for, and an amount list that cannot grow leaves the
  // file at the next line, as it would be after reading this one.
  bytemasks m;
  if (linescan::clean_line c; x.masks_at(p, m) && c.open(p, m)) {
    x.next(c.end());
    int tmp = 0;
    c.take(tmp);
    dx.Asz = tmp;
    c.take(tmp);
    dx.ho = tmp;
    while (c.take(tmp))
      dx.be.push_back(tmp);
    return;
  }
  x.next(x.end_of(p));
  linescan::scanner s{p};
  s.take();
  dx.Asz = s.tmp;
  s.take();
  dx.ho = s.tmp;
  while (s.take())
    dx.be.push_back(s.tmp);
}

// The name comes by value, as the interface gives it.
void infile::Nyit(string fname) { // NOLINT(performance-unnecessary-value-param)
  if (!x.open(fname)) {
    cout.flush();
    cerr << "Hibas fajlnev\n";
    exit(1);
  }
}

void infile::Zar() { x.close(); }
