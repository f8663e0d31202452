#ifndef PAYFILE_SCAN_RECORD_H
#define PAYFILE_SCAN_RECORD_H

// The record of one line, the same for every reader of the lines: Asz and ho
// from a clean line's numbers, and the general scanner's takings for any line,
// whole in the buffer or in the segments of a long one.

#include <cstdint>

#include "kernel.h"
#include "payfile/linefile.h"
#include "takings.h"

namespace payfile_internal {

// The scratch integer starts at 0 and keeps its value over failed takings: a
// line of one number has it as Asz and ho, a line of none has 0 for both.
inline std::int32_t asz_of(const clean_numbers &c) { return c.n > 0 ? c.v[0] : 0; }
inline std::int32_t ho_of(const clean_numbers &c) { return c.n > 1 ? c.v[1] : asz_of(c); }

// The end of the text of the whole line [p, lf): the CR of a CR LF belongs to
// the line end.
inline const char *text_end(const char *p, const char *lf) {
  return lf > p && lf[-1] == '\r' ? lf - 1 : lf;
}

// The takings of the whole line [p, lf), none of its amounts kept: what its
// findings are made from.
inline takings takings_of(const char *p, const char *lf) {
  takings t;
  const auto none = [](int) {};
  t.feed(p, text_end(p, lf), none);
  t.done(none);
  return t;
}

// Takes the next line of `lf` through `t`: the whole line at p, or, when p is
// nullptr, the long line that lf hands out in segments; `amount(int)` gets each
// amount and may throw, the line then not passed. `go_on()` is asked before
// each segment of a long line. False when reading the long line failed
// (lf.failure() says why) or go_on() said no, the line then left half read.
template <class F, class G>
bool take_line(linefile &lf, const char *p, takings &t, F &&amount, G &&go_on) {
  if (p != nullptr) {
    const char *e = lf.end_of(p);
    t.feed(p, text_end(p, e), amount);
    t.done(amount);
    lf.next(e);
    return true;
  }
  const char *b;
  const char *e;
  while (go_on()) {
    if (!lf.segment(b, e)) {
      if (lf.failure())
        return false;
      t.done(amount);
      return true;
    }
    t.feed(b, e, amount);
  }
  return false;
}

template <class F> bool take_line(linefile &lf, const char *p, takings &t, F &&amount) {
  return take_line(lf, p, t, amount, [] { return true; });
}

} // namespace payfile_internal

#endif
