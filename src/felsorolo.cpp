#include "felsorolo.h"

#include <cstdint>
#include <utility>

#include "scan/kernel.h"

using payfile_internal::clean_numbers;

void felsorolo::First() {
  x.Read(sx, dx);
  Next();
}

// The step, with the run's amounts taken straight into the sum: a clean record of
// the run is kept aside instead of in dx, and goes there only when it turns out
// to be the last one read, so that dx, sx and sv end as the plain step leaves them.
void felsorolo::Next() {
  const int aktualis = dx.Asz;
  sv.asz = aktualis;
  sv.egynl = 0;
  if (sx != norm)
    return;
  // The sum wraps around in 32 bits; unsigned arithmetic keeps that defined.
  uint32_t sum = 0;
  for (int a : dx.be)
    sum += static_cast<uint32_t>(a);
  clean_numbers held[2];
  int last = -1;       // held[last]: the run's last record, not yet in dx
  uint64_t length = 0; // and its length, for a failure to hold it
  payfile_internal::linefile &lines = x.x;
  for (;;) {
    const char *p = lines.line();
    if (p == nullptr || lines.empty(p)) {
      if (last >= 0 && !x.take(held[last], dx))
        lines.fail_too_long(lines.lines(), length);
      else if (p != nullptr)
        lines.next(lines.end_of(p));
      sx = abnorm;
      break;
    }
    clean_numbers &c = held[last == 0 ? 1 : 0];
    if (lines.clean(p, c)) {
      if ((c.n > 0 ? c.v[0] : 0) != aktualis) {
        if (!x.take(c, dx)) {
          lines.fail_too_long(p);
          sx = abnorm;
          break;
        }
        lines.next(c.lf);
        break;
      }
      lines.next(c.lf);
      sum += c.sum;
      length = static_cast<uint64_t>(c.lf - p);
      last = last == 0 ? 1 : 0;
      continue;
    }
    // The general way fills dx, and supersedes the record kept aside.
    last = -1;
    if (!x.take(p, dx)) {
      sx = abnorm;
      break;
    }
    if (dx.Asz != aktualis)
      break;
    for (int a : dx.be)
      sum += static_cast<uint32_t>(a);
  }
  sv.egynl = static_cast<int>(sum);
}

bool felsorolo::End() { return sx == abnorm; }

Egyenleg felsorolo::Current() { return sv; }

felsorolo::felsorolo(string fn) { x.Nyit(std::move(fn)); }

void felsorolo::Zar() { x.Zar(); }

bool felsorolo::Failed() { return x.Failed(); }

payfile::failure felsorolo::Failure() { return x.Failure(); }
