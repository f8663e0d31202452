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
  if (linescan::clean_line c; c.open(p)) {
    int tmp = 0;
    c.take(tmp);
    dx.Asz = tmp;
    c.take(tmp);
    dx.ho = tmp;
    while (c.take(tmp))
      dx.be.push_back(tmp);
    x.next(c.end());
    return;
  }
  linescan::scanner s{p};
  s.take();
  dx.Asz = s.tmp;
  s.take();
  dx.ho = s.tmp;
  try {
    while (s.take())
      dx.be.push_back(s.tmp);
  } catch (...) {
    // The line is consumed even when its amounts did not fit.
    x.next(x.end_of(p));
    throw;
  }
  x.next(*s.p == '\n' ? s.p : x.end_of(s.p));
}

// The name comes by value, as callers of the interface expect it.
void infile::Nyit(string fname) { // NOLINT(performance-unnecessary-value-param)
  if (!x.open(fname)) {
    cout.flush();
    cerr << "Hibas fajlnev\n";
    exit(1);
  }
}

void infile::Zar() { x.close(); }
