#include "infile.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "scan/block.h"
#include "scan/kernel.h"
#include "scan/record.h"

namespace {

using payfile_internal::block_kernel;
using payfile_internal::block_runs;
using payfile_internal::clean_numbers;
using payfile_internal::linefile;
using run_t = payfile_internal::run;

#ifndef PAYFILE_BLOCK
#define PAYFILE_BLOCK 262144
#endif
// Bytes of a run taken line by line before the block kernel is tried on the
// rest: a call of it classifies a few chunks more than it takes, which pays on
// runs of thousands of bytes only (about 4 KiB with reads of 256 KiB). A build
// with tiny reads tries it at once, so that small inputs meet it.
constexpr uint64_t block_after = PAYFILE_BLOCK / 64;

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

// What dx is to hold when the next read gives abnorm and leaves dx alone: the
// record of a line that a run took past without a record, its numbers in `c`
// or, when c is null, its text at `line`, which is in the buffer with the line
// after it. dx.be has room for its amounts, so that holding it allocates nothing.
struct held {
  const clean_numbers *c = nullptr;
  const char *line = nullptr;
};

[[gnu::noinline]] void hold(const linefile &x, const held &h, befizetes &dx) {
  if (h.c != nullptr) {
    const clean_numbers &c = *h.c;
    dx.be.assign(c.v + (c.n > 2 ? 2 : c.n), c.v + c.n);
    dx.Asz = payfile_internal::asz_of(c);
    dx.ho = payfile_internal::ho_of(c);
    return;
  }
  dx.be.clear();
  payfile_internal::takings t;
  const auto amount = [&dx](int a) { dx.be.push_back(a); };
  t.feed(h.line, payfile_internal::text_end(h.line, x.end_of(h.line)), amount);
  t.done(amount);
  dx.Asz = t.asz;
  dx.ho = t.ho;
}

// Gives dx the record `h` when there is one.
inline void keep(const linefile &x, const held *h, befizetes &dx) {
  if (h != nullptr)
    hold(x, *h, dx);
}

// The record of the clean line at p, numbers `c`, into dx, as Read takes it.
// Inlined, as read is, so that Read's own calls with no record held are
// as lean as they were.
[[gnu::always_inline]] inline void take_clean(linefile &x, const char *p, const clean_numbers &c,
                                              Statusz &sx, befizetes &dx, const held *prior) {
  try {
    dx.be.assign(c.v + (c.n > 2 ? 2 : c.n), c.v + c.n);
  } catch (const std::bad_alloc &) {
    too_long(x, p, x.lines() + 1);
    keep(x, prior, dx);
    return;
  }
  dx.Asz = payfile_internal::asz_of(c);
  dx.ho = payfile_internal::ho_of(c);
  x.next(c.lf);
  sx = norm;
}

// The line at p, or the long line when p is null, by the general scanner, as
// Read takes it. Apart, so that the scanner is inlined here, in its one caller.
[[gnu::noinline]] void general(linefile &x, const char *p, Statusz &sx, befizetes &dx,
                               const held *prior) {
  // The general way: the record as the takings leave it, amounts appended as
  // they come. A long line's go aside until it is whole: a read that fails in
  // it leaves dx as it was.
  const uint64_t line = x.lines() + 1;
  vector<int> aside;
  vector<int> &be = p != nullptr ? dx.be : aside;
  be.clear();
  payfile_internal::takings t;
  try {
    if (!payfile_internal::take_line(x, p, t, [&be](int a) { be.push_back(a); })) {
      keep(x, prior, dx);
      return;
    }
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

// Read, with `prior` (may be null) the record that dx is to hold if this read
// gives abnorm where Read leaves dx as it was.
[[gnu::always_inline]] inline void read(linefile &x, Statusz &sx, befizetes &dx,
                                        const held *prior) {
  sx = abnorm;
  const char *p = x.line();
  if (p == nullptr && !x.long_line()) {
    keep(x, prior, dx);
    return;
  }
  if (p != nullptr) {
    if (x.empty(p)) {
      keep(x, prior, dx);
      x.next(x.end_of(p));
      return;
    }
    clean_numbers c;
    if (x.clean(p, c)) {
      take_clean(x, p, c, sx, dx, prior);
      return;
    }
  }
  general(x, p, sx, dx, prior);
}

void add(uint32_t &sum, const vector<int> &be) {
  for (int a : be)
    sum += static_cast<uint32_t>(a);
}

// Whether dx.be has room for `n` amounts; false when that room cannot be had.
bool room(befizetes &dx, size_t n) {
  if (dx.be.capacity() >= n)
    return true;
  try {
    dx.be.reserve(n);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// The start of the line that ends at the LF just before q, a line start after p.
const char *line_before(const char *p, const char *q) {
  const char *s = q - 1;
  while (s > p && s[-1] != '\n')
    --s;
  return s;
}

} // namespace

void infile::Read(Statusz &sx, befizetes &dx) { read(x, sx, dx, nullptr); }

void infile::Sum(Statusz &sx, befizetes &dx, uint32_t &sum) {
  if (sx != norm)
    return;
  const int asz = dx.Asz;
  add(sum, dx.be);
  // The records of the run are taken without dx until one is not clean or is
  // the next run's, which the read then takes as Read would. dx must hold the
  // last record taken only when that read gives abnorm, and is given it then.
  bool by_blocks = true; // until the block kernel turns a line down, or there is none
  clean_numbers c[2];
  unsigned k = 0;    // c[k] is free, c[k ^ 1] may be the last record taken
  held prior;        // the last record taken without dx
  bool have = false; // whether there is one
  uint64_t run = 0;  // bytes of the run taken line by line
  for (;;) {
    const char *p = x.line();
    while (p != nullptr && !x.empty(p) && x.clean(p, c[k])) {
      if (payfile_internal::asz_of(c[k]) != asz) {
        take_clean(x, p, c[k], sx, dx, have ? &prior : nullptr);
        return;
      }
      if (!room(dx, 30))
        break;
      sum += c[k].sum;
      x.next(c[k].lf);
      run += static_cast<uint64_t>(c[k].lf - p) + 1;
      prior = {&c[k], nullptr};
      have = true;
      k ^= 1;
      p = x.line();
      if (run >= block_after && by_blocks)
        break;
    }
    if (p != nullptr && run >= block_after && by_blocks) {
      // A long run: the block kernel sums its clean lines up to the last line
      // in the buffer, which it leaves, so that the line after the last one it
      // takes is in the buffer for the read. When p is that last line, the
      // read takes it.
      const block_kernel blocks = payfile_internal::active_block();
      const char *end = x.whole_end(p);
      const char *stop = end > p ? line_before(p, end) : p;
      if (blocks == nullptr) {
        by_blocks = false;
        continue;
      }
      if (stop > p) {
        block_runs r;
        run_t none[1];
        r.out = none;
        r.cap = 0;
        r.open = {asz, sum};
        r.have = true;
        const char *q = blocks(p, stop, r);
        const char *s = r.records > 0 ? line_before(p, q) : nullptr;
        // Its amounts take at least two bytes each, its LF counted.
        if (s != nullptr && room(dx, static_cast<size_t>(q - s) / 2)) {
          x.pass(q, r.records);
          sum = r.open.sum;
          prior = {nullptr, s};
          have = true;
        } else {
          by_blocks = false;
        }
        continue;
      }
    }
    read(x, sx, dx, have ? &prior : nullptr);
    have = false;
    if (sx != norm || dx.Asz != asz)
      return;
    add(sum, dx.be);
  }
}

// The name comes by value, as the interface gives it.
void infile::Nyit(string fname) { // NOLINT(performance-unnecessary-value-param)
  if (!x.open(fname)) {
    cout.flush();
    cerr << "Hibas fajlnev\n";
    exit(1);
  }
}

bool infile::Nyit(payfile::input &&in) { return x.open(std::move(in)); }

void infile::Zar() { x.close(); }

bool infile::Failed() { return static_cast<bool>(x.failure()); }

payfile::failure infile::Failure() { return x.failure(); }
