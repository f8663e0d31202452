#include "infile.h"

#include <cstdlib>
#include <new>

#include "scan/kernel.h"
#include "scan/numbers.h"

using payfile_internal::clean_numbers;

bool infile::take(const clean_numbers &c, befizetes &dx) {
  // The scratch integer starts at 0 and keeps its value over failed takings.
  const int asz = c.n > 0 ? c.v[0] : 0;
  const int ho = c.n > 1 ? c.v[1] : asz;
  try {
    dx.be.assign(c.v + (c.n > 2 ? 2 : c.n), c.v + c.n);
  } catch (const std::bad_alloc &) {
    return false;
  }
  dx.Asz = asz;
  dx.ho = ho;
  return true;
}

bool infile::take(const char *p, befizetes &dx) {
  dx.be.clear();
  payfile_internal::scanner s{p};
  s.take();
  dx.Asz = s.tmp;
  s.take();
  dx.ho = s.tmp;
  try {
    while (s.take())
      dx.be.push_back(s.tmp);
  } catch (const std::bad_alloc &) {
    x.fail_too_long(p);
    return false;
  }
  x.next(x.end_of(s.p));
  return true;
}

void infile::Read(Statusz &sx, befizetes &dx) {
  sx = abnorm;
  const char *p = x.line();
  if (p == nullptr)
    return;
  if (x.empty(p)) {
    x.next(x.end_of(p));
    return;
  }
  clean_numbers c;
  if (x.clean(p, c)) {
    if (!take(c, dx)) {
      x.fail_too_long(p);
      return;
    }
    x.next(c.lf);
    sx = norm;
    return;
  }
  if (take(p, dx))
    sx = norm;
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

bool infile::Failed() { return static_cast<bool>(x.failure()); }

payfile::failure infile::Failure() { return x.failure(); }
