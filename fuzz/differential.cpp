// Differential fuzz target: the payfile reader, the enumerator and the bulk
// enumeration (its sum-wraps findings and wide balances too) against the plain
// reference over the same bytes, and the bulk
// enumeration in one thread against many (threads and range size drawn from a
// hash of the input). Some inputs, chosen by the same hash, are read once more
// with every read failing from an offset inside the file: what was handed out
// before must be the reference's, and the failure must be told. Where the data
// ends early, the data-ends finding is held to a plain reference, from the file
// and read forward (reads of a block, of a few bytes, one ending right after
// the end); and each input is read once more with an end (an empty line, a CR
// LF one, a byte 26) put at -2..+2 of a multiple of the read block, where
// PAYFILE_BLOCK makes the block small. Aborts at the first difference.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <egyenlegek.h>
#include <felsorolo.h>
#include <infile.h>

#include "reference.h"
#include "scan/fault.h"
#include "tempfile.h"

#ifndef PAYFILE_BLOCK
#define PAYFILE_BLOCK 262144
#endif

namespace {

// The library's read block.
constexpr size_t block = PAYFILE_BLOCK;

[[noreturn]] void differ(const char *what, size_t step) {
  std::fprintf(stderr, "difference in %s at step %zu\n", what, step);
  std::abort();
}

void expect(bool ok, const char *what, size_t step = 0) {
  if (!ok)
    differ(what, step);
}

// How an input is taken, drawn from its bytes so that a stored input always
// replays the same way.
struct knobs {
  unsigned jobs = 2; // threads of the bulk run set against the one-thread run
  size_t range = 0;  // their range size, 0 for the default
  bool fail = false; // whether a second pass has its reads fail
  uint64_t at = 0;   // and the offset from which they fail, below the size
  uint64_t walk = 0; // the calls of a walk of felsorolo (see compare_walk)
  size_t step = 1;   // the bytes of a forward read, 1 to 97
  uint64_t edge = 0; // where an end is put at a block's edge (see at_edge)
};

knobs draw(const std::string &bytes) {
  uint64_t h = 14695981039346656037u; // FNV-1a
  for (char c : bytes)
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
  // A fresh draw from the hash each time (splitmix64).
  auto next = [&h] {
    uint64_t z = h += 0x9e3779b97f4a7c15u;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  };
  knobs k;
  k.jobs = 2 + static_cast<unsigned>(next() % 3);
  // Ranges of 1 to 200 bytes, shorter than the input so that there are several,
  // or now and then the default.
  const size_t most = bytes.size() < 2 ? 0 : bytes.size() - 1 < 200 ? bytes.size() - 1 : 200;
  const uint64_t r = next();
  k.range = most == 0 || r % 8 == 0 ? 0 : 1 + static_cast<size_t>((r >> 3) % most);
  k.fail = !bytes.empty() && next() % 3 == 0;
  k.at = bytes.empty() ? 0 : next() % bytes.size();
  k.walk = next();
  k.step = 1 + static_cast<size_t>(next() % 97);
  k.edge = next();
  return k;
}

// Every read of the process fails with EIO from `at` on, for the guard's life.
class failing_reads {
public:
  explicit failing_reads(uint64_t at) { payfile_internal::fail_reads_at(at, EIO); }
  failing_reads(const failing_reads &) = delete;
  failing_reads &operator=(const failing_reads &) = delete;
  ~failing_reads() { payfile_internal::fail_reads_at(0, 0); }
};

// What a reader gets when every read from offset `at` fails: the reads before it
// go ahead up to `at`, so the lines whose LF lies before `at` are handed out and
// the one the failing read cuts is lost; then the failure. A byte 26 before `at`
// ends the data first, and nothing fails.
struct cut {
  std::string bytes; // the data the reader sees before it fails
  bool fails;        // whether reading everything meets the failing read
  size_t lines;      // lines of `bytes`
  bool ends_early;   // an empty line among them ends the enumeration first
};

cut before_failure(const std::string &bytes, uint64_t at) {
  cut c;
  if (bytes.find('\x1a') < at) {
    c.bytes = bytes;
    c.fails = false;
  } else {
    const size_t lf = at == 0 ? std::string::npos : bytes.rfind('\n', static_cast<size_t>(at - 1));
    c.bytes = lf == std::string::npos ? std::string() : bytes.substr(0, lf + 1);
    c.fails = true;
  }
  const std::vector<std::string> all = reference::lines(c.bytes);
  c.lines = all.size();
  c.ends_early = false;
  for (const std::string &l : all)
    c.ends_early = c.ends_early || l.empty();
  return c;
}

void same_failure(const payfile::failure &f, uint64_t line, const char *what) {
  expect(f.cause == payfile::failure::read_error, what);
  expect(f.error == EIO, what);
  expect(f.line == line, what);
}

// infile against the reference reader over `want_bytes`; with `fails`, every
// Read past its lines meets the failing read.
void compare_reads(const std::string &path, const std::string &want_bytes, bool fails) {
  reference::reader want(want_bytes);
  infile x;
  x.Nyit(path);
  // Both records start alike and carry over what abnorm reads leave in them.
  befizetes got_d{-1, -2, {-3}}, want_d{-1, -2, {-3}};
  const size_t lines = reference::lines(want_bytes).size();
  for (size_t i = 0; i < lines + 2; ++i) {
    Statusz got_s = norm, want_s = norm;
    x.Read(got_s, got_d);
    want.Read(want_s, want_d);
    if (got_s != want_s)
      differ("Statusz", i);
    if (got_d.Asz != want_d.Asz)
      differ("Asz", i);
    if (got_d.ho != want_d.ho)
      differ("ho", i);
    if (got_d.be != want_d.be)
      differ("be", i);
    // The failure comes with the first Read that finds no complete line left.
    if (x.Failed() != (fails && i >= lines))
      differ("infile Failed", i);
  }
  if (fails)
    same_failure(x.Failure(), lines + 1, "infile Failure");
  x.Zar();
}

// felsorolo with its read-ahead record in view.
class open_felsorolo : public felsorolo {
public:
  using felsorolo::felsorolo;
  const befizetes &ahead() const { return dx; }
};

// Whether End, Current and the read-ahead record are the reference's.
void same_step(open_felsorolo &f, const reference::enumerator &want, size_t step) {
  if (f.End() != want.End())
    differ("End", step);
  if (f.Current().asz != want.Current().asz)
    differ("asz", step);
  if (f.Current().egynl != want.Current().egynl)
    differ("egynl", step);
  const befizetes &got_d = f.ahead(), &want_d = want.ahead();
  if (got_d.Asz != want_d.Asz || got_d.ho != want_d.ho || got_d.be != want_d.be)
    differ("read-ahead record", step);
}

// felsorolo against the reference enumerator over `want_bytes`; its balances,
// Current after First and every Next up to End.
std::vector<Egyenleg> compare_balances(const std::string &path, const std::string &want_bytes,
                                       bool fails, uint64_t failing_line) {
  reference::enumerator want(want_bytes);
  open_felsorolo f(path);
  std::vector<Egyenleg> seq;
  f.First();
  want.First();
  // Two steps past the end: Next there must read nothing and give 0.
  for (size_t step = 0, past = 0; past < 3; ++step) {
    same_step(f, want, step);
    if (past == 0)
      seq.push_back(f.Current());
    if (f.End())
      ++past;
    f.Next();
    want.Next();
  }
  if (f.Failed() != fails)
    differ("felsorolo Failed", seq.size());
  if (fails)
    same_failure(f.Failure(), failing_line, "felsorolo Failure");
  f.Zar();
  return seq;
}

// felsorolo against the reference enumerator in a walk of calls drawn from
// `plan`, two bits a call: mostly Next, now and then First again (which drops
// the read-ahead record), and at most one Zar, after which Next sums the
// read-ahead record alone. End, Current and the read-ahead record after each.
void compare_walk(const std::string &path, const std::string &bytes, uint64_t plan) {
  reference::enumerator want(bytes);
  open_felsorolo f(path);
  f.First();
  want.First();
  same_step(f, want, 0);
  bool closed = false;
  const size_t steps = reference::lines(bytes).size() + 2;
  for (size_t step = 1; step <= steps; ++step) {
    const unsigned call = static_cast<unsigned>(plan >> (2 * (step % 32))) & 3;
    if (call == 0 && step % 3 == 0) {
      f.First();
      want.First();
    } else if (call == 1 && step % 5 == 0 && !closed) {
      f.Zar();
      want.Zar();
      closed = true;
    } else {
      f.Next();
      want.Next();
    }
    same_step(f, want, step);
  }
}

// Whether data has a record: its first line is there and not empty.
bool has_records(const std::string &bytes) {
  const std::vector<std::string> all = reference::lines(bytes);
  return !all.empty() && !all[0].empty();
}

struct bulk_run {
  std::vector<payfile::balance> balances;
  std::vector<payfile::finding> found;
  payfile::summary sum;
};

bulk_run bulk(const std::string &path, unsigned jobs, size_t range) {
  payfile::input in;
  expect(in.open(path) == 0, "bulk open");
  payfile::options opt;
  opt.jobs = jobs;
  opt.range = range;
  opt.findings = true;
  bulk_run r;
  r.sum = payfile::egyenlegek(
      in, opt,
      [&](const payfile::balance *b, size_t n) { r.balances.insert(r.balances.end(), b, b + n); },
      [&](const payfile::finding &f) { r.found.push_back(f); });
  expect(r.sum.balances == r.balances.size(), "summary balances");
  expect(r.sum.findings == r.found.size(), "summary findings");
  return r;
}

void same_balances(const std::vector<payfile::balance> &got, const std::vector<Egyenleg> &want,
                   const char *what) {
  expect(got.size() == want.size(), what, got.size());
  for (size_t i = 0; i < got.size(); ++i)
    expect(got[i].asz == want[i].asz && got[i].egynl == want[i].egynl, what, i);
}

// felsorolo's balances as the bulk enumeration gives them: none for data
// without a record, where felsorolo's Current gives one zero balance.
std::vector<Egyenleg> as_bulk(std::vector<Egyenleg> seq, const std::string &bytes) {
  if (!has_records(bytes)) {
    expect(seq.size() == 1 && seq[0].egynl == 0, "the balance of no record");
    seq.clear();
  }
  return seq;
}

// The runs up to the end of the data, each with its amounts summed one record
// after another: what the last balance of a run cut off by a failure may hold.
struct run_sums {
  int asz;
  std::vector<int> sums; // after its first record, its first two, ...
};

std::vector<run_sums> partial_sums(const std::string &bytes) {
  std::vector<run_sums> runs;
  reference::reader r(bytes);
  befizetes d;
  Statusz s = abnorm;
  for (r.Read(s, d); s == norm; r.Read(s, d)) {
    uint32_t sum = 0;
    for (int a : d.be)
      sum += static_cast<uint32_t>(a);
    if (runs.empty() || d.Asz != runs.back().asz)
      runs.push_back({d.Asz, {}});
    else
      sum += static_cast<uint32_t>(runs.back().sums.back());
    runs.back().sums.push_back(static_cast<int>(sum));
  }
  return runs;
}

// The cr-line-end findings of `r` against the reference's lines up to the
// end of the data: a line that keeps a CR (one that no LF directly follows)
// has one, at its first CR, telling how many it keeps; no other line has one.
// The threads are held to one thread's findings, but only this holds them all
// to the line rules, wherever a read block ends.
// A UTF-16 file, which a byte order mark FF FE or FE FF begins (or whose
// first bytes have a NUL in every other one), has only the one finding of its
// encoding instead, and the data's end.
void compare_crs(const bulk_run &r, const std::string &bytes) {
  const bool marked = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                            (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
  const bool utf16 = !r.found.empty() && r.found[0].kind == payfile::finding::utf16;
  expect(!marked || utf16, "the UTF-16 finding");
  if (utf16) {
    // The data's end is told as in any file.
    const auto ends = static_cast<size_t>(
        std::count_if(r.found.begin(), r.found.end(), [](const payfile::finding &f) {
          return f.kind == payfile::finding::data_ends;
        }));
    expect(r.found.size() == 1 + ends && r.found[0].line == 1 && r.sum.findings == 1 + ends,
           "a UTF-16 file's one finding");
    return;
  }
  std::vector<payfile::finding> want;
  const std::vector<std::string> all = reference::lines(bytes);
  for (size_t i = 0; i < all.size() && !all[i].empty(); ++i) {
    const size_t first = all[i].find('\r');
    if (first == std::string::npos)
      continue;
    payfile::finding f;
    f.line = i + 1;
    f.column = first + 1;
    f.detail = std::to_string(std::count(all[i].begin(), all[i].end(), '\r')) + " CR";
    want.push_back(f);
  }
  size_t n = 0;
  for (const payfile::finding &f : r.found) {
    if (f.kind != payfile::finding::cr_line_end)
      continue;
    expect(n < want.size(), "cr-line-end findings", n);
    const payfile::finding &w = want[n++];
    expect(f.line == w.line && f.column == w.column, "cr-line-end finding", n - 1);
    expect(f.detail.compare(0, w.detail.size(), w.detail) == 0, "cr-line-end CRs", n - 1);
  }
  expect(n == want.size(), "cr-line-end findings", n);
}

// The runs up to the end of the data with their exact sums, in 64 bits, and
// the line of each one's first record: the plainest reading of what sum-wraps
// and the wide balances tell.
struct exact_run {
  int asz;
  int64_t sum;
  uint64_t line, records;
};

std::vector<exact_run> exact_runs(const std::string &bytes) {
  std::vector<exact_run> runs;
  reference::reader r(bytes);
  befizetes d;
  Statusz s = abnorm;
  uint64_t line = 0;
  for (r.Read(s, d); s == norm; r.Read(s, d)) {
    ++line;
    int64_t sum = 0;
    for (int a : d.be)
      sum += a;
    if (runs.empty() || d.Asz != runs.back().asz) {
      runs.push_back({d.Asz, sum, line, 1});
    } else {
      runs.back().sum += sum;
      ++runs.back().records;
    }
  }
  return runs;
}

// The sum-wraps findings of `r` against the model: one for each run whose
// exact sum leaves the int range, at its first line, telling that sum; and
// the wide balances at `jobs` threads, each the model's exact sum.
void compare_wraps(const bulk_run &r, const std::string &path, const std::string &bytes,
                   const knobs &k) {
  const std::vector<exact_run> runs = exact_runs(bytes);
  std::vector<const exact_run *> wrapping;
  for (const exact_run &e : runs)
    if (e.sum < INT32_MIN || e.sum > INT32_MAX)
      wrapping.push_back(&e);
  size_t n = 0;
  for (const payfile::finding &f : r.found) {
    if (f.kind != payfile::finding::sum_wraps)
      continue;
    expect(n < wrapping.size(), "sum-wraps findings", n);
    const exact_run &w = *wrapping[n++];
    expect(f.line == w.line && f.column == 1, "sum-wraps finding", n - 1);
    const std::string says = "the balance of Asz " + std::to_string(w.asz) + " (" +
                             std::to_string(w.records) + (w.records == 1 ? " record" : " records") +
                             " from this line) is " + std::to_string(w.sum) + ",";
    expect(f.detail.compare(0, says.size(), says) == 0, "sum-wraps detail", n - 1);
  }
  expect(n == wrapping.size(), "sum-wraps findings", n);
  for (const unsigned jobs : {1u, k.jobs}) {
    payfile::input in;
    expect(in.open(path) == 0, "wide open");
    payfile::options opt;
    opt.jobs = jobs;
    opt.range = jobs == 1 ? 0 : k.range;
    std::vector<payfile::wide_balance> got;
    const payfile::summary sum =
        payfile::egyenlegek_wide(in, opt, [&](const payfile::wide_balance *b, size_t m) {
          got.insert(got.end(), b, b + m);
        });
    expect(!sum.failed, "wide failed");
    expect(got.size() == runs.size(), "wide balances", got.size());
    for (size_t i = 0; i < got.size(); ++i)
      expect(got[i].asz == runs[i].asz && got[i].egynl == runs[i].sum, "wide balance", i);
  }
}

void compare_bulk(const std::string &path, const std::string &bytes,
                  const std::vector<Egyenleg> &seq, const knobs &k) {
  const std::vector<Egyenleg> want = as_bulk(seq, bytes);
  const bulk_run one = bulk(path, 1, 0);
  expect(!one.sum.failed, "bulk failed");
  same_balances(one.balances, want, "bulk balances");
  compare_crs(one, bytes);
  compare_wraps(one, path, bytes, k);
  const bulk_run many = bulk(path, k.jobs, k.range);
  expect(!many.sum.failed, "threaded bulk failed");
  same_balances(many.balances, want, "threaded bulk balances");
  expect(many.sum.records == one.sum.records, "threaded bulk records");
  expect(many.sum.lines == one.sum.lines, "threaded bulk finding lines");
  expect(many.sum.first == one.sum.first, "threaded bulk first finding");
  expect(many.found.size() == one.found.size(), "threaded bulk findings", many.found.size());
  for (size_t i = 0; i < one.found.size(); ++i) {
    const payfile::finding &a = one.found[i], &b = many.found[i];
    expect(a.line == b.line && a.column == b.column && a.kind == b.kind, "threaded bulk finding",
           i);
  }
}

// The bulk enumeration under failing reads. In one thread it reads as infile
// does, so it gives the balances of the data before the failure; in several,
// a range fails as a whole when its reads reach the failing offset, so it gives
// the balances of the ranges before, the last one possibly a part of its run.
void compare_failing_bulk(const std::string &path, const std::string &bytes, const cut &c,
                          const knobs &k) {
  const bool must_fail = c.fails && !c.ends_early;
  const bulk_run one = bulk(path, 1, 0);
  expect(static_cast<bool>(one.sum.failed) == must_fail, "failing bulk failed");
  if (must_fail)
    same_failure(one.sum.failed, c.lines + 1, "failing bulk failure");
  reference::enumerator e(c.bytes);
  std::vector<Egyenleg> seq;
  for (e.First();; e.Next()) {
    seq.push_back(e.Current());
    if (e.End())
      break;
  }
  same_balances(one.balances, as_bulk(seq, c.bytes), "failing bulk balances");

  const bulk_run many = bulk(path, k.jobs, k.range);
  const std::vector<run_sums> runs = partial_sums(bytes);
  if (!many.sum.failed) {
    // Nothing it read failed: the data ended before the failing offset.
    expect(!must_fail, "failing threaded bulk failed");
    expect(many.balances.size() == runs.size(), "failing threaded bulk balances");
  } else {
    expect(many.sum.failed.cause == payfile::failure::read_error, "failing threaded bulk cause");
    expect(many.sum.failed.error == EIO, "failing threaded bulk error");
    expect(many.sum.failed.line >= 1 && many.sum.failed.line <= c.lines + 1,
           "failing threaded bulk line");
  }
  expect(many.balances.size() <= runs.size(), "failing threaded bulk balances",
         many.balances.size());
  for (size_t i = 0; i < many.balances.size(); ++i) {
    const payfile::balance &b = many.balances[i];
    const run_sums &run = runs[i];
    expect(b.asz == run.asz, "failing threaded bulk asz", i);
    bool held = b.egynl == run.sums.back();
    // Only the last balance after a failure may hold a part of its run.
    if (!held && many.sum.failed && i + 1 == many.balances.size())
      for (int partial : run.sums)
        held = held || b.egynl == partial;
    expect(held, "failing threaded bulk egynl", i);
  }
}

} // namespace

// Where the data ends early, as the plain rules tell it: the line of the empty
// line or of the byte 26 that ends it, and whether a byte that would be data
// follows (not a CR or LF, nor the first byte 26 after an empty line). Line 0
// when the data does not end so.
struct data_end {
  uint64_t line = 0;
  bool told = false;
};

data_end reference_end(const std::string &b) {
  const size_t z = b.find('\x1a');
  const size_t data = std::min(z, b.size());
  data_end e;
  size_t at = 0, rest = std::string::npos;
  uint64_t line = 1;
  bool skip_26 = false;
  while (at < data) {
    const size_t lf = b.find('\n', at);
    if (lf >= data)
      break;
    if (lf == at || (lf == at + 1 && b[at] == '\r')) {
      rest = lf + 1;
      skip_26 = true;
      break;
    }
    at = lf + 1;
    ++line;
  }
  if (rest == std::string::npos) {
    if (z == std::string::npos)
      return e;
    rest = z + 1;
  }
  e.line = line;
  for (size_t i = rest; i < b.size() && !e.told; ++i) {
    if (b[i] == 26 && skip_26)
      skip_26 = false;
    else
      e.told = b[i] != '\r' && b[i] != '\n';
  }
  return e;
}

// The data-ends finding's line of a summary, 0 for none.
uint64_t ended(const payfile::summary &s) {
  return s.ended.kind == payfile::finding::data_ends ? s.ended.line : 0;
}

// The bytes read forward, `most` at a time, a read ending at `cut` besides.
payfile::summary forward(const std::string &bytes, size_t most, size_t cut) {
  payfile::input in;
  size_t at = 0;
  in.open([&](char *p, size_t n, int &) {
    size_t k = std::min({n, most, bytes.size() - at});
    if (at < cut && cut < at + k)
      k = cut - at;
    std::copy(bytes.data() + at, bytes.data() + at + k, p);
    at += k;
    return static_cast<std::ptrdiff_t>(k);
  });
  payfile::options opt;
  opt.findings = true;
  return payfile::egyenlegek(
      in, opt, [](const payfile::balance *, size_t) {}, [](const payfile::finding &) {});
}

// The data-ends finding, from the file at one thread and many and read
// forward, against the reference.
void compare_data_end(const std::string &path, const std::string &bytes, const knobs &k) {
  const data_end e = reference_end(bytes);
  const uint64_t want = e.told ? e.line : 0;
  expect(ended(bulk(path, 1, 0).sum) == want, "data ends, one thread");
  expect(ended(bulk(path, k.jobs, k.range).sum) == want, "data ends, threads");
  // A read that ends right after the end of the data: the byte after the
  // empty line's LF, or after the byte 26.
  size_t after = bytes.size();
  if (e.line > 0) {
    size_t at = 0;
    for (uint64_t l = 1; l < e.line; ++l)
      at = bytes.find('\n', at) + 1;
    const size_t z = bytes.find('\x1a', at), lf = bytes.find('\n', at);
    after = std::min(z, lf) + 1;
  }
  const size_t reads[] = {block, k.step};
  for (const size_t most : reads) {
    expect(ended(forward(bytes, most, bytes.size())) == want, "data ends, forward", most);
    expect(ended(forward(bytes, most, after)) == want, "data ends, a read ending there", most);
  }
}

// The input with the end of the data put where the read block ends: its
// lines up to there (cut, or made longer by lines of its own), then the end,
// its last byte at -2..+2 of the first to third multiple of the block, then
// the rest of the input.
std::string at_edge(const std::string &bytes, uint64_t h) {
  static const char *const marks[] = {"\n", "\r\n", "\x1a"};
  const std::string mark = marks[h % 3];
  const size_t edge = block * static_cast<size_t>(1 + (h >> 2) % 3);
  const size_t last = edge + static_cast<size_t>((h >> 4) % 5) - 3;
  const size_t start = last + 1 - mark.size();
  std::string t = bytes.substr(0, std::min(bytes.size(), start));
  while (t.size() < start)
    t += "1 2 3\n";
  t.resize(start);
  if (start > 0)
    t[start - 1] = '\n';
  return t + mark + bytes.substr(std::min(bytes.size(), start));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  const knobs k = draw(bytes);
  tempfile file(bytes);
  compare_reads(file.path(), bytes, false);
  const std::vector<Egyenleg> seq = compare_balances(file.path(), bytes, false, 0);
  compare_bulk(file.path(), bytes, seq, k);
  compare_walk(file.path(), bytes, k.walk);
  compare_data_end(file.path(), bytes, k);
  // Inputs as large as a few read blocks, where the block is small.
  if (block <= 4096) {
    const std::string edged = at_edge(bytes, k.edge);
    tempfile at(edged);
    const std::vector<Egyenleg> s = compare_balances(at.path(), edged, false, 0);
    compare_bulk(at.path(), edged, s, k);
    compare_data_end(at.path(), edged, k);
  }
  if (k.fail) {
    const cut c = before_failure(bytes, k.at);
    const failing_reads guard(k.at);
    compare_reads(file.path(), c.bytes, c.fails);
    compare_balances(file.path(), c.bytes, c.fails && !c.ends_early, c.lines + 1);
    compare_failing_bulk(file.path(), bytes, c, k);
  }
  return 0;
}
