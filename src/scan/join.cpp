// The public join of pieces (payfile/piece.h): the merge (merge.h) that the
// threads use, with what a caller's cut needs besides: that each piece starts
// at a line end of the one before, the reading of a CR LF cut in two, an LF
// that starts a piece as an empty line, and the tally of what follows the end
// of the data, which the pieces after it give instead of the file.
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "merge.h"
#include "payfile/piece.h"

namespace payfile {

struct joiner::impl {
  impl(const options &opt, std::function<void(const payfile::balance *, std::size_t)> o,
       std::function<void(const finding &)> f)
      : out(std::move(o)), found(std::move(f)), to{out, none, nullptr, found, none, nullptr},
        m(to, sum, opt.findings, opt.findings), findings(opt.findings) {}

  bool add(const piece &p);
  void apply(const piece &p);
  void count(const tally &t);
  // Stops at a piece that does not join: the line the cut falls in, the last
  // one joined when its line end is missing.
  bool refuse() {
    stopped = true;
    sum.failed = failure();
    sum.failed.cause = failure::bad_cut;
    sum.failed.line = m.lines() + (edge == open && !ended ? 0 : 1);
    return false;
  }

  std::function<void(const payfile::balance *, std::size_t)> out;
  std::function<void(const finding &)> found;
  const std::function<void(const char *, std::size_t)> none;
  payfile_internal::sink to;
  summary sum;
  payfile_internal::merger m;
  bool findings;

  bool started = false; // a piece was added
  bool data = false;    // one of its bytes
  bool later = false;   // a piece that does not start at the file's start
  bool stopped = false; // refused, or a piece failed
  bool finished = false;
  enum { at_lf, at_cr, open } edge = at_lf; // how the last bytes so far end
  std::vector<piece> pending;               // the last line of a piece that ends in a CR
  bool ended = false;                       // the data ended
  bool lf_taken = false;                    // the next LF is the empty line's that ended it
  // What follows the end of the data, as linefile::count_rest counts it: the
  // first byte 26 after an empty line not counted.
  bool skip_26 = false;
  std::uint64_t bytes = 0, lfs = 0;
  bool blank = true, lf = false;
};

void joiner::impl::count(const tally &t) {
  if (t.bytes == 0)
    return;
  lfs += t.lfs;
  if (skip_26 && t.has_26) {
    bytes += t.bytes - 1;
    blank = blank && t.blank;
    if (t.bytes > 1)
      lf = t.lf_but_26;
    skip_26 = false;
    return;
  }
  bytes += t.bytes;
  blank = blank && t.blank && !t.has_26;
  lf = t.lf;
}

void joiner::impl::apply(const piece &p) {
  m.take(p);
  if (p.end == piece::failed || p.end == piece::no_memory) {
    stopped = true;
    if (p.end == piece::no_memory) {
      sum.failed = p.fail;
      sum.failed.line = m.lines() + 1;
    }
  } else if (p.end != piece::more) {
    ended = true;
    skip_26 = p.end == piece::empty_line;
    count(p.after);
  }
}

bool joiner::impl::add(const piece &p) {
  if (stopped || finished)
    return false;
  // The pieces at the file's start come first, all but the last of them empty.
  if (p.first ? later || data : !started)
    return refuse();
  started = true;
  later = later || !p.first;
  if (p.bytes == 0)
    return true;
  data = true;
  if (edge == open || (edge == at_cr && !p.lf_first))
    return refuse();
  const bool joined = edge == at_cr; // its LF ends the line the piece before left at a CR
  if (joined && !pending.empty() && !ended) {
    apply(pending[0]);
    lf_taken = ended && pending[0].end == piece::empty_line;
  }
  pending.clear();
  if (p.lf_first) {
    if (ended) {
      if (!lf_taken)
        count({1, 1, true, false, true, true});
    } else if (!joined) {
      // An LF after an LF: an empty line, which ends the data.
      piece empty;
      empty.lines = 1;
      empty.end = piece::empty_line;
      empty.end_line = empty.end_column = 1;
      apply(empty);
    }
  }
  lf_taken = false;
  if (ended || stopped) {
    if (ended)
      count(p.whole);
  } else {
    apply(p);
    if (!ended && !stopped && p.cr_last)
      pending = p.last_line;
  }
  edge = p.lf_last ? at_lf : p.cr_last ? at_cr : open;
  return true;
}

joiner::joiner(const options &opt, std::function<void(const payfile::balance *, std::size_t)> out,
               std::function<void(const finding &)> found)
    : d(std::make_unique<impl>(opt, std::move(out), std::move(found))) {}

joiner::~joiner() = default;

bool joiner::add(const piece &p) { return d->add(p); }

summary joiner::finish() {
  if (!d->finished) {
    d->finished = true;
    // The file ends after a piece's last CR.
    if (!d->stopped && !d->ended && d->pending.size() == 2)
      d->apply(d->pending[1]);
    d->pending.clear();
    if (d->ended && d->findings && d->sum.failed.cause != failure::bad_cut)
      d->m.tell_end(d->bytes, d->lfs + (d->bytes > 0 && !d->lf ? 1 : 0), d->blank);
    d->m.finish();
  }
  return d->sum;
}

summary join(const piece *pieces, std::size_t n, const options &opt,
             const std::function<void(const payfile::balance *, std::size_t)> &out,
             const std::function<void(const finding &)> &found) {
  std::unique_ptr<joiner> j;
  try {
    j = std::make_unique<joiner>(opt, out, found);
  } catch (const std::bad_alloc &) {
    summary sum;
    sum.failed.cause = failure::no_memory;
    sum.failed.line = 1;
    return sum;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!j->add(pieces[i]))
      break;
  return j->finish();
}

} // namespace payfile
