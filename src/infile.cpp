#include "infile.h"

#include <cstdlib>
#include <new>

#include "scan/kernel.h"
#include "scan/record.h"

namespace {

using payfile_internal::linefile;

// The rest of the line whose amounts could not be held, read only to tell its
// length, but not for ever: a device of zeros has no line end.
void too_long(linefile &x, const char *p, uint64_t line) {
  if (p != nullptr) {
    const char *lf = x.end_of(p);
    x.fail_too_long(line, static_cast<uint64_t>(payfile_internal::text_end(p, lf) - p), false);
    return;
  }
  const char *b;
  const char *e;
  bool more = false;
  while (x.segment(b, e))
    if (x.long_bytes() > payfile_internal::line_cap()) {
      more = true;
      break;
    }
  if (!x.failure() || x.failure().cause == payfile::failure::too_long)
    x.fail_too_long(line, x.long_bytes(), more);
}

} // namespace

void infile::Read(Statusz &sx, befizetes &dx) {
  sx = abnorm;
  const char *p = x.line();
  if (p == nullptr && !x.long_line())
    return;
  if (p != nullptr) {
    if (x.empty(p)) {
      x.next(x.end_of(p));
      return;
    }
    payfile_internal::clean_numbers c;
    if (x.clean(p, c)) {
      try {
        dx.be.assign(c.v + (c.n > 2 ? 2 : c.n), c.v + c.n);
      } catch (const std::bad_alloc &) {
        too_long(x, p, x.lines() + 1);
        return;
      }
      dx.Asz = payfile_internal::asz_of(c);
      dx.ho = payfile_internal::ho_of(c);
      x.next(c.lf);
      sx = norm;
      return;
    }
  }
  // The general way: the record as the takings leave it, amounts appended as
  // they come. A long line's go aside until it is whole: a read that fails in
  // it leaves dx as it was.
  const uint64_t line = x.lines() + 1;
  vector<int> aside;
  vector<int> &be = p != nullptr ? dx.be : aside;
  be.clear();
  payfile_internal::takings t;
  try {
    if (!payfile_internal::take_line(x, p, t, [&be](int a) { be.push_back(a); }))
      return;
  } catch (const std::bad_alloc &) {
    dx.Asz = t.asz;
    dx.ho = t.ho;
    if (p == nullptr)
      dx.be.swap(aside);
    too_long(x, p, line);
    return;
  }
  dx.Asz = t.asz;
  dx.ho = t.ho;
  if (p == nullptr)
    dx.be.swap(aside);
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
