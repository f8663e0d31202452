#include "part.h"

#include <algorithm>
#include <new>

#include "balance_text.h"
#include "diagnose.h"
#include "kernel.h"
#include "record.h"

namespace payfile_internal {

part::part(const scan_options &o) {
  // Only the room that the scan will fill: each block is a call into the
  // system for a thread's first parts.
  if (o.form == nullptr)
    balances.reserve(most_runs);
  if (o.keep) {
    found.reserve(most_found);
    found_text.reserve(most_found_text + 4096);
  }
  if (o.form != nullptr)
    text.reset(new char[most_text + room_of(*o.form) + text_slack]);
}

void part::clear() {
  has_lead = has_tail = last = wait = rest_seen = false;
  balances.clear();
  wides.clear();
  lead_sum = tail_sum = 0;
  lead_records = tail_records = 0;
  text_used = text_runs = 0;
  found.clear();
  found_text.clear();
  findings = finding_lines = first_finding = records = lines = 0;
  kinds = 0;
  opening.line = 0;
  end = more;
  rest = end_line = end_column = resume = 0;
  fail = payfile::failure();
}

namespace {

// The Asz of a clean line (block.h) at p.
int32_t asz_at(const char *p) {
  while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f')
    ++p;
  const bool negative = *p == '-';
  p += negative ? 1 : 0;
  uint32_t v = 0;
  for (; static_cast<unsigned char>(*p - '0') <= 9; ++p)
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  return negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
}

// The lines at the end of [at, q), whole clean lines, that have the Asz
// `asz`, up to the first that has another: what a block kernel does not count,
// found once a call, over the open run's lines only.
uint64_t records_back(const char *at, const char *q, int32_t asz) {
  uint64_t n = 0;
  while (q > at) {
    const char *b = q - 1; // its LF
    while (b > at && b[-1] != '\n')
      --b;
    if (asz_at(b) != asz)
      break;
    ++n;
    q = b;
  }
  return n;
}

// The runs of the records in file order: a record of the open run's Asz adds
// to it, any other completes it and opens its own. The range's first completed
// run is the part's lead, the ones after it whole. The sums are exact, in 64
// bits; a whole run whose sum leaves the int range is told as a finding of the
// part (`wraps`) and kept among the part's wides.
class runs_of_range {
public:
  runs_of_range(const scan_options &o, balance_writer w)
      : form(o.form), each(o.form != nullptr ? room_of(*o.form) : 0), writer(w), wide(o.wide),
        tell(o.diagnose) {}

  // The next record, of `sum` amounts; false, with wide sums asked for, when
  // the run's exact sum would leave the 64-bit range, the record not added
  // (without, the sum wraps in 64 bits: its int is still the run's).
  bool add(part &p, int32_t asz, int64_t sum) {
    if (have && asz == open.asz) {
      if (__builtin_add_overflow(open_sum, sum, &open_sum) && wide)
        return false;
      ++open_records;
      ++taken;
      return true;
    }
    if (have)
      complete(p);
    open = {asz, static_cast<uint32_t>(sum)};
    open_sum = sum;
    open_records = 1;
    have = true;
    ++taken;
    return true;
  }

  // The records of the range before the part now begun.
  void begin_part() { base = taken; }

  void finish(part &p) {
    p.has_tail = have;
    p.tail = {open.asz, static_cast<int32_t>(open_sum)};
    p.tail_sum = open_sum;
    p.tail_records = open_records;
  }

  // The clean lines of [at, end) by `k`, a block kernel or one like it, for as
  // long as it takes them and the part has room, once the lead is complete;
  // the start of the first line not taken. `records` gets how many; with `wide` set instead, none
  // was, and the first `records` lines are to be taken by a scanner that sums exactly.
  template <class K>
  const char *block(part &p, K &&k, const char *at, const char *end, uint64_t &records,
                    bool &wide_sums) {
    constexpr size_t most = 256;
    run done[most];
    // Room for the runs that the part can take as text or records.
    const size_t room = form != nullptr
                            ? (part::most_text - std::min(p.text_used, part::most_text)) / each + 1
                            : part::most_runs - std::min(p.balances.size(), part::most_runs) + 1;
    block_runs r;
    r.out = done;
    r.cap = std::min(most, room);
    r.open = {open.asz, static_cast<uint32_t>(open_sum)};
    r.have = have;
    r.open_sum = open_sum;
    r.exact = true;
    const char *q = k(at, end, r);
    wide_sums = r.wide;
    if (r.wide) {
      records = r.records;
      return at;
    }
    // The open run's records: every record taken when no run was completed,
    // else those of the last lines, which have its Asz.
    open_records =
        r.n == 0 ? (have ? open_records : 0) + r.records : records_back(at, q, r.open.asz);
    // No sum left the int range: each is exact as an int.
    size_t i = 0;
    // Whole runs as text, as many at once as the level writes them.
    if (form != nullptr && writer != nullptr) {
      char *t = p.text.get() + p.text_used;
      const size_t did = writer(t, done + i, r.n - i, *form);
      p.text_used = static_cast<size_t>(t - p.text.get());
      p.text_runs += did;
      i += did;
    }
    for (; i < r.n; ++i) {
      take(done[i]);
      complete(p);
    }
    open = r.open;
    open_sum = static_cast<int32_t>(r.open.sum);
    have = r.have;
    taken += r.records;
    records = r.records;
    return q;
  }

  // Whether the range's first run is complete: until it is, the lines go one
  // by one, so that its records are counted.
  bool lead_complete() const { return lead_done; }

private:
  // A run of the kernel's, complete and exact as an int.
  void take(const run &d) {
    open = d;
    open_sum = static_cast<int32_t>(d.sum);
  }

  void complete(part &p) {
    const int32_t egynl = static_cast<int32_t>(open_sum);
    if (!lead_done) {
      p.has_lead = true;
      p.lead = {open.asz, egynl};
      p.lead_sum = open_sum;
      p.lead_records = std::min(open_records, taken - base);
      lead_done = true;
      return;
    }
    const bool wrapped = wraps(open_sum);
    if (wrapped) {
      p.wides.push_back({p.text_runs + p.balances.size(), open_sum});
      if (tell) {
        // Lines count from the part's first; a run begun in a part before has
        // its first line before that, which the merge's sum gives back.
        const uint64_t last = taken - base;
        told.push_back(sum_wraps(open.asz, last - open_records + 1, open_records, open_sum, wide));
      }
    }
    if (form != nullptr) {
      char *t = p.text.get() + p.text_used;
      t = wide ? put_balance(t, *form, open.asz, open_sum) : put_balance(t, *form, open.asz, egynl);
      p.text_used = static_cast<size_t>(t - p.text.get());
      ++p.text_runs;
    } else {
      p.balances.push_back({open.asz, egynl});
    }
  }

public:
  // The sum-wraps findings of runs completed since the last call, for the part's findings.
  std::vector<payfile::finding> told;

private:
  const balance_form *form; // nullptr: the runs as records
  size_t each;              // the room of a balance's text in `form`
  balance_writer writer;
  bool wide;
  bool tell;
  bool have = false;
  bool lead_done = false;
  run open{0, 0};
  int64_t open_sum = 0;
  uint64_t open_records = 0; // of the open run
  uint64_t taken = 0;        // records of the range taken
  uint64_t base = 0;         // and of them before the part
};

// Findings of a line, counted in the part and kept there when asked.
class findings_of_part {
public:
  explicit findings_of_part(const scan_options &o) : keep(o.keep), rest(o.finding_rest) {}

  // The findings of the line whose takings are `t`.
  void line(part &p, uint64_t line, const takings &t, bool first_of_file) {
    size_t n;
    if (keep || first_of_file) {
      scratch.clear();
      diagnose(t, line, first_of_file, scratch);
      n = scratch.size();
      // The file-level finding comes first.
      if (first_of_file && n > 0 &&
          (scratch[0].kind == payfile::finding::byte_order_mark ||
           scratch[0].kind == payfile::finding::utf16))
        p.opening = scratch[0];
      if (keep)
        for (const payfile::finding &f : scratch)
          kept(p, f);
    } else {
      n = count_findings(t);
    }
    if (n == 0)
      return;
    p.findings += n;
    ++p.finding_lines;
    if (p.first_finding == 0)
      p.first_finding = line;
  }

  // The sum-wraps findings in `told`, of runs ended at the line just taken;
  // `told` emptied.
  void runs(part &p, std::vector<payfile::finding> &told) {
    for (const payfile::finding &f : told) {
      if (keep)
        kept(p, f);
      ++p.findings;
      ++p.finding_lines;
      // The line may be one of a part before, below the part's first.
      if (p.first_finding == 0 || static_cast<int64_t>(f.line - p.first_finding) < 0)
        p.first_finding = f.line;
    }
    told.clear();
  }

private:
  // `f` among the part's kept findings, its text as the printer's `rest` makes it.
  void kept(part &p, const payfile::finding &f) {
    const size_t at = p.found_text.size();
    if (rest != nullptr)
      rest(f, p.found_text);
    else
      p.found_text += f.detail;
    p.found.push_back({f.kind, static_cast<uint32_t>(p.found_text.size() - at), f.line, f.column});
    p.kinds |= 1u << f.kind;
  }

  bool keep;
  void (*rest)(const payfile::finding &, std::string &);
  line_findings scratch; // the findings of a line, as diagnose makes them
};

} // namespace

part *scan(linefile &lf, part *p, const scan_options &o, bool first_range, give_fn give,
           void *context) {
  runs_of_range acc(o, lf.level().writer);
  findings_of_part finds(o);
  clean_numbers c;
  const block_kernel blocks = lf.level().block;
  uint64_t single = 0;              // lines to take one by one before the block kernel again
  uint64_t backoff = 1;             // and how many the next time it turns a line down
  uint64_t wide_backoff = 0;        // and past those it gave up on for their sums
  uint64_t part_from = lf.lines();  // lines of the range before the part
  uint64_t last_start = UINT64_MAX; // the offset of the last line taken
  uint64_t start = 0;               // the offset of the line being taken
  uint64_t line = 0;                // and its number within the part
  try {
    for (;;) {
      const char *at = lf.line();
      start = lf.offset();
      line = lf.lines() - part_from + 1;
      const bool first_of_file = first_range && lf.lines() == 0;
      int32_t asz;
      int64_t sum = 0;
      // No line of 2^32 amounts fits in memory: its sum fits in 64 bits.
      const auto add = [&sum](int a) { sum += a; };
      if (at != nullptr && lf.empty(at)) {
        const char *e = lf.end_of(at);
        p->end = part::empty_line;
        p->end_line = line;
        p->end_column = 1;
        p->rest = lf.offset_of(e) + 1;
        lf.next(e);
        p->rest_seen = lf.rest_seen();
        break;
      }
      bool by_block = blocks != nullptr && at != nullptr && acc.lead_complete();
      if (by_block && single > 0) {
        --single;
        by_block = false;
      }
      if (by_block) {
        const char *end = lf.whole_end(at);
        uint64_t n = 0;
        bool wide_sums = false;
        const char *q = end > at ? acc.block(*p, blocks, at, end, n, wide_sums) : at;
        // A block kernel that turns the first line down has classified a few
        // chunks for nothing: where that keeps happening (a file of lines with
        // findings), the lines go one by one for a while, twice as long each time.
        if (wide_sums) {
          // Sums that may leave the int range are taken again line by line,
          // and more of the lines after them each time it happens again.
          single = n + 1 + wide_backoff;
          wide_backoff = wide_backoff < 1024 ? 2 * wide_backoff + 1 : wide_backoff;
          n = 0;
        } else if (n == 0) {
          single = backoff;
          backoff = backoff < 1024 ? 2 * backoff : backoff;
        } else {
          single = 0;
          backoff = 1;
          wide_backoff = 0;
        }
        if (n > 0) {
          finds.runs(*p, acc.told);
          const char *s = q - 1; // the start of the last line taken
          while (s > at && s[-1] != '\n')
            --s;
          last_start = lf.offset_of(s);
          lf.pass(q, n);
          p->records += n;
          goto full;
        }
      }
      if (at != nullptr && lf.clean(at, c)) {
        asz = asz_of(c);
        sum = static_cast<int32_t>(c.sum); // the amounts of 64 bytes: within the int range
        if (o.diagnose && c.n < 2)
          finds.line(*p, line, takings_of(at, lf.text_end(at, c.lf)), first_of_file);
        lf.next(c.lf);
      } else {
        if (at == nullptr && !lf.long_line())
          break;
        takings t;
        if (!take_line(lf, at, t, add, [&o] { return !o.stopping(); }))
          break;
        if (o.diagnose)
          finds.line(*p, line, t, first_of_file);
        asz = t.asz;
      }
      if (!acc.add(*p, asz, sum)) {
        p->end = part::failed;
        p->fail.cause = payfile::failure::too_wide;
        p->fail.line = line;
        p->lines = line - 1;
        acc.finish(*p);
        p->last = true;
        return p;
      }
      finds.runs(*p, acc.told);
      ++p->records;
      last_start = start;
    full:
      const bool waits = o.stream && lf.would_wait();
      if (p->full() || waits || o.stopping()) {
        p->wait = waits;
        p->lines = lf.lines() - part_from;
        part_from = lf.lines();
        p = give(p, context);
        if (p == nullptr)
          return nullptr;
        acc.begin_part();
        if (p->end == part::no_memory) {
          // No part for what follows: the lines from here on are taken again.
          p->resume = lf.offset();
          p->fail.cause = payfile::failure::no_memory;
          p->fail.line = 1;
          acc.finish(*p);
          p->last = true;
          return p;
        }
      }
    }
  } catch (const std::bad_alloc &) {
    // The line that needed the memory is taken again, from its start.
    p->end = part::no_memory;
    p->resume = start;
    p->fail.cause = payfile::failure::no_memory;
    p->fail.line = line;
    acc.finish(*p);
    p->lines = line - 1;
    p->last = true;
    return p;
  }
  if (p->end == part::more) {
    if (lf.failure()) {
      p->end = part::failed;
      p->fail = lf.failure();
      p->fail.line = lf.failure().line - part_from;
    } else if (lf.ended_at_26()) {
      const uint64_t z = lf.offset_of_26();
      if (last_start != UINT64_MAX && lf.offset() == z + 1) { // the byte 26 cut the last line
        p->end = part::byte_26;
        p->end_line = lf.lines() - part_from;
        p->end_column = z - last_start + 1;
        p->rest = z;
        p->rest_seen = lf.rest_seen();
      } else if (lf.offset() == z && lf.in_range(z)) { // it stands at a line's start
        p->end = part::byte_26;
        p->end_line = lf.lines() - part_from + 1;
        p->end_column = 1;
        p->rest = z;
        p->rest_seen = lf.rest_seen();
      }
    }
  }
  acc.finish(*p);
  p->lines = lf.lines() - part_from;
  p->last = true;
  return p;
}

} // namespace payfile_internal
