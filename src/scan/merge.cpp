#include "merge.h"

#include <charconv>
#include <cstring>
#include <utility>

#include "balance_text.h"
#include "diagnose.h"

namespace payfile_internal {

namespace {

// Copies n bytes 16 at a time, which a finding's pieces are padded for: a call
// into memcpy for each would cost a file of findings a good part of the
// merge's time.
char *copy(char *q, const char *p, size_t n) {
  for (size_t i = 0; i < n; i += 16)
    std::memcpy(q + i, p + i, 16);
  return q + n;
}

} // namespace

merger::merger(const sink &to, payfile::summary &into, bool findings)
    : out(to), sum(into),
      text(to.form != nullptr ? new char[text_block + room_of(*to.form)] : nullptr),
      told_room(found_block + 4096 + (to.format != nullptr ? to.format->finding_mark.size() : 0)),
      told_text(to.format != nullptr ? new char[told_room] : nullptr) {
  if (to.format != nullptr)
    told_mark = to.format->finding_mark + std::string(16, '\0');
  count_findings = findings;
}

bool merger::take(part &p) {
  if (told_text != nullptr)
    p.found_text.append(16, '\0'); // for tell_text's copies 16 bytes at a time
  return take(p, p.text.get(), p.text_used, p.text_runs);
}

void merger::take_findings(const payfile::piece &p) {
  if (utf16) {
    take_utf16(p);
    return;
  }
  size_t at = 0;
  for (const payfile::piece::kept_finding &k : p.found) {
    if (told_text != nullptr) {
      tell_text(base + k.line, p.found_text.data() + at, k.length);
    } else if (out.found) {
      // One finding handed out, its detail's room used again for the next.
      told.kind = k.kind;
      told.line = base + k.line;
      told.column = k.column;
      told.detail.assign(p.found_text, at, k.length);
      out.found(told);
    }
    at += k.length;
  }
  sum.findings += p.findings;
  sum.kinds |= p.kinds;
  sum.lines += p.finding_lines;
  if (sum.first == 0 && p.first_finding != 0)
    sum.first = base + p.first_finding;
}

// Of a UTF-16 file only its first finding, the encoding's, is told and counted.
void merger::take_utf16(const payfile::piece &p) {
  if (base != 0)
    return;
  if (!p.found.empty() && p.found[0].kind == payfile::finding::utf16 && p.found[0].line == 1) {
    const payfile::piece::kept_finding &k = p.found[0];
    if (told_text != nullptr) {
      tell_text(1, p.found_text.data(), k.length);
    } else if (out.found) {
      told.kind = k.kind;
      told.line = 1;
      told.column = k.column;
      told.detail.assign(p.found_text, 0, k.length);
      out.found(told);
    }
    sum.kinds |= 1u << payfile::finding::utf16;
  }
  sum.findings = 1;
  sum.lines = 1;
  sum.first = 1;
}

bool merger::take(const payfile::piece &p, const char *text_of, size_t n, size_t runs) {
  if (p.opening.line != 0 && base == 0) {
    sum.opening = p.opening;
    utf16 = p.opening.kind == payfile::finding::utf16;
  }
  if (count_findings)
    take_findings(p);
  if (p.has_lead) {
    // A lead is whole: a run of another Asz followed it in its piece.
    join(p.lead);
    push(cur);
    have = false;
  }
  if (!p.balances.empty() || n > 0) {
    // The runs whole, and the one before them then too.
    if (have)
      push(cur);
    have = false;
    for (const payfile::balance &b : p.balances)
      push({b.asz, static_cast<uint32_t>(b.egynl)});
    if (n > 0)
      write(text_of, n, runs);
  }
  if (p.has_tail)
    join(p.tail);
  sum.records += p.records;
  if (p.end == part::empty_line || p.end == part::byte_26) {
    end_line = base + p.end_line;
    end_column = p.end_column;
    end_26 = p.end == part::byte_26;
  }
  if (p.end == part::failed) {
    sum.failed = p.fail;
    sum.failed.line += base;
  }
  base += p.lines;
  return p.end != part::more;
}

void merger::tell_end(uint64_t bytes, uint64_t lines, bool blank) {
  payfile::finding f;
  if (data_ends(end_26, end_line, end_column, bytes, lines, blank, f)) {
    note(f);
    sum.ended = std::move(f);
  }
}

void merger::join(const payfile::balance &b) { join(run{b.asz, static_cast<uint32_t>(b.egynl)}); }

void merger::note(const payfile::finding &f) {
  ++sum.findings;
  sum.kinds |= 1u << f.kind;
  ++sum.lines;
  if (sum.first == 0)
    sum.first = f.line;
  if (told_text != nullptr) {
    std::string rest;
    out.format->finding_rest(f, rest);
    const size_t n = rest.size();
    rest.append(16, '\0');
    tell_text(f.line, rest.data(), n);
  } else if (out.found) {
    out.found(f);
  }
}

void merger::finish() {
  if (have)
    push(cur);
  have = false;
  flush();
}

void merger::flush() {
  flush_told();
  flush_balances();
}

void merger::join(const run &r) {
  if (have && r.asz == cur.asz) {
    cur.sum += r.sum;
    return;
  }
  if (have)
    push(cur);
  cur = r;
  have = true;
}

void merger::push(const run &r) {
  ++sum.balances;
  if (out.form != nullptr) {
    used_text = static_cast<size_t>(
        put_balance(text.get() + used_text, *out.form, r.asz, static_cast<int32_t>(r.sum)) -
        text.get());
    if (used_text > text_block)
      flush_balances();
    return;
  }
  batch[used++] = {r.asz, static_cast<int>(r.sum)};
  if (used == batch_size)
    flush_balances();
}

// The text of `runs` whole balances, made where the lines were taken.
void merger::write(const char *t, size_t n, size_t runs) {
  sum.balances += runs;
  if (used_text + n <= text_block) {
    std::memcpy(text.get() + used_text, t, n);
    used_text += n;
    return;
  }
  flush_balances();
  out.text(t, n);
}

// A finding's text: the mark, the line number and the rest made where it was
// found, which has 16 bytes readable past its end.
void merger::tell_text(uint64_t line, const char *rest, size_t n) {
  const size_t mark = told_mark.size() - 16;
  const size_t need = mark + 24 + n + 16; // a line number and decimal::put's slack; a copy's
  if (used_told + need > told_room) {
    flush_told();
    if (need > told_room) {
      told_text.reset(new char[need]);
      told_room = need;
    }
  }
  char *q = told_text.get() + used_told;
  q = copy(q, told_mark.data(), mark);
  q = line <= INT32_MAX ? decimal::put(q, static_cast<int>(line))
                        : std::to_chars(q, q + 20, line).ptr;
  used_told = static_cast<size_t>(copy(q, rest, n) - told_text.get());
  if (used_told >= found_block)
    flush_told();
}

void merger::flush_balances() {
  if (used > 0)
    out.records(batch, used);
  used = 0;
  if (used_text > 0)
    out.text(text.get(), used_text);
  used_text = 0;
}

void merger::flush_told() {
  if (used_told > 0 && out.found_text)
    out.found_text(told_text.get(), used_told);
  used_told = 0;
}

} // namespace payfile_internal
