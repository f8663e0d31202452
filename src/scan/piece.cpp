// The scan of a stretch of bytes in memory into a piece (payfile/piece.h): the
// lines go through the engine's one scan (part.h) over a linefile reading the
// bytes, and what a join needs of the cut is added: the bytes at either end,
// the tallies of what may follow the end of the data, and the last line read
// both ways when the stretch ends in a CR.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "part.h"
#include "payfile/input.h"
#include "payfile/linefile.h"
#include "payfile/piece.h"

namespace payfile_internal {

namespace {

using payfile::piece;
using payfile::tally;

// The tally of [p, e), a pass over the bytes: only for what follows the end of
// the data, and for a piece whose lines do not tell it.
tally tally_of(const char *p, const char *e) {
  tally t;
  if (p >= e)
    return t;
  const auto n = static_cast<size_t>(e - p);
  t.bytes = n;
  const char *z = static_cast<const char *>(std::memchr(p, 26, n));
  t.has_26 = z != nullptr;
  t.lfs = static_cast<uint64_t>(std::count(p, e, '\n'));
  for (const char *q = p; q < e && t.blank; ++q)
    t.blank = q == z || *q == '\r' || *q == '\n';
  t.lf = e[-1] == '\n';
  const char *last = e - 1 == z ? e - 2 : e - 1;
  t.lf_but_26 = last >= p && *last == '\n';
  return t;
}

// The lines of one part appended to the piece gathered so far: the parts of
// one scan, whose first completed run is the lead of whichever holds it and
// whose last alone has the tail.
void append(piece &to, const part &from) {
  const uint64_t base = to.lines;
  for (piece::kept_finding k : from.found) {
    k.line += base;
    to.found.push_back(k);
  }
  to.found_text += from.found_text;
  to.findings += from.findings;
  to.finding_lines += from.finding_lines;
  // A sum-wraps finding's line may come before the part's.
  if (from.first_finding != 0 &&
      (to.first_finding == 0 || base + from.first_finding < to.first_finding))
    to.first_finding = base + from.first_finding;
  to.kinds |= from.kinds;
  if (from.opening.line != 0)
    to.opening = from.opening;
  if (from.has_lead) {
    to.has_lead = true;
    to.lead = from.lead;
    to.lead_sum = from.lead_sum;
    to.lead_records = to.records + from.lead_records;
  }
  for (piece::wide_run w : from.wides) {
    w.at += to.balances.size();
    to.wides.push_back(w);
  }
  to.balances.insert(to.balances.end(), from.balances.begin(), from.balances.end());
  if (from.has_tail) {
    to.has_tail = true;
    to.tail = from.tail;
    to.tail_sum = from.tail_sum;
    to.tail_records = from.tail_records;
  }
  to.records += from.records;
  if (from.end != piece::more) {
    to.end = from.end;
    to.end_line = base + from.end_line;
    to.end_column = from.end_column;
    to.fail = from.fail;
    to.fail.line += base;
  }
  to.lines += from.lines;
}

part *give_to(part *full, void *context) {
  append(*static_cast<piece *>(context), *full);
  full->clear();
  return full;
}

// Scans the lines of [p, p + n), then of the `extra` bytes at x, into `to`;
// the offset of the data's rest from p (part::rest) when it ends there.
// Throws std::bad_alloc.
uint64_t scan_lines(const char *p, size_t n, const char *x, size_t extra, bool first,
                    const scan_options &o, part &work, piece &to) {
  struct cursor {
    const char *p;
    size_t n;
    const char *x;
    size_t extra;
  };
  payfile::input in;
  const auto read = [c = cursor{p, n, x, extra}](char *out, size_t room, int &) mutable {
    if (c.n == 0) {
      std::swap(c.p, c.x);
      std::swap(c.n, c.extra);
    }
    const size_t k = std::min(room, c.n);
    if (k > 0)
      std::memcpy(out, c.p, k);
    c.p += k;
    c.n -= k;
    return static_cast<std::ptrdiff_t>(k);
  };
  linefile lf;
  if (in.open(read) != 0 || !lf.open(std::move(in)))
    throw std::bad_alloc();
  work.clear();
  part *last = scan(lf, &work, o, first, give_to, &to);
  // give_to never stops the scan, so the last part is the work part.
  const uint64_t rest = last->rest;
  if (last->end == piece::no_memory)
    throw std::bad_alloc();
  append(to, *last);
  return rest;
}

// What follows the end of the data in [from, to), the bytes of the stretch,
// when the data ended in lines scanned from `from` with the rest at `at`.
tally after_end(const piece &q, uint64_t at, const char *from, const char *to) {
  if (q.end != piece::empty_line && q.end != piece::byte_26)
    return tally();
  const uint64_t skip = q.end == piece::byte_26 ? at + 1 : at;
  const auto left = static_cast<uint64_t>(to - from);
  return tally_of(from + static_cast<size_t>(std::min(skip, left)), to);
}

} // namespace

} // namespace payfile_internal

namespace payfile {

piece scan_piece(const char *p, std::size_t n, bool first, const options &opt) {
  using namespace payfile_internal;
  piece out;
  out.first = first;
  out.diagnosed = opt.findings;
  out.bytes = n;
  if (n == 0)
    return out;
  out.lf_last = p[n - 1] == '\n';
  out.cr_last = p[n - 1] == '\r';
  size_t s = 0;
  if (!first && p[0] == '\n') {
    out.lf_first = true;
    s = 1;
  }
  try {
    scan_options o;
    o.diagnose = o.keep = opt.findings;
    part work(o);
    // A last CR may be half of a CR LF: the last line is left to be read both ways.
    size_t e = n;
    if (out.cr_last) {
      e = n - 1;
      while (e > s && p[e - 1] != '\n')
        --e;
    }
    const uint64_t at = scan_lines(p + s, e - s, nullptr, 0, first, o, work, out);
    out.after = after_end(out, at, p + s, p + n);
    if (out.cr_last && out.end == piece::more) {
      static const char lf = '\n';
      out.last_line.resize(2);
      const bool first_line = first && e == 0;
      for (int i = 0; i < 2; ++i) {
        piece &q = out.last_line[static_cast<size_t>(i)];
        q.first = first_line;
        q.diagnosed = opt.findings;
        q.bytes = n - e;
        const uint64_t from = scan_lines(p + e, n - e, &lf, i == 0 ? 1 : 0, first_line, o, work, q);
        q.after = after_end(q, from, p + e, p + n);
        if (q.end == piece::failed)
          throw std::bad_alloc();
      }
    }
    // A piece that crosses processes holds its balances, not their room.
    out.balances.shrink_to_fit();
    if (out.end == piece::more && out.last_line.empty()) {
      // Every line ends in an LF but perhaps the last; no byte 26 ended them.
      tally &w = out.whole;
      w.bytes = n - s;
      w.lf = w.lf_but_26 = n > s && p[n - 1] == '\n';
      w.lfs = out.lines - (n > s && !w.lf ? 1 : 0);
      w.blank = std::all_of(p + s, p + n, [](char c) { return c == '\r' || c == '\n'; });
    } else {
      out.whole = tally_of(p + s, p + n);
    }
  } catch (const std::bad_alloc &) {
    piece failed;
    failed.first = first;
    failed.diagnosed = opt.findings;
    failed.bytes = n;
    failed.end = piece::failed;
    failed.fail.cause = failure::no_memory;
    failed.fail.line = out.lines + 1;
    return failed;
  }
  return out;
}

} // namespace payfile
