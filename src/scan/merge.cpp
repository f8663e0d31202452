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

merger::merger(const sink &to, payfile::summary &into, bool findings, bool wraps)
    : out(to), sum(into),
      wide_batch(to.wide_records != nullptr ? new payfile::wide_balance[batch_size] : nullptr),
      text(to.form != nullptr ? new char[text_block + room_of(*to.form)] : nullptr),
      told_room(found_block + 4096 + (to.format != nullptr ? to.format->finding_mark.size() : 0)),
      told_text(to.format != nullptr ? new char[told_room] : nullptr), tell_wraps(wraps) {
  if (to.format != nullptr)
    told_mark = to.format->finding_mark + std::string(16, '\0');
  count_findings = findings;
}

bool merger::take(part &p) {
  if (told_text != nullptr)
    p.found_text.append(16, '\0'); // for tell_text's copies 16 bytes at a time
  return take(p, p.text.get(), p.text_used, p.text_runs);
}

void merger::take_findings(const payfile::piece &p, size_t from, size_t to) {
  // Of a UTF-16 file only the encoding's finding is told (count_findings_of).
  if (utf16)
    return;
  size_t at = 0;
  for (size_t i = 0; i < from; ++i)
    at += p.found[i].length;
  for (size_t i = from; i < to; ++i) {
    const payfile::piece::kept_finding &k = p.found[i];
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
}

void merger::count_findings_of(const payfile::piece &p) {
  if (utf16) {
    take_utf16(p);
    return;
  }
  sum.findings += p.findings;
  sum.kinds |= p.kinds;
  sum.lines += p.finding_lines;
  // A sum-wraps finding's line may come before the lines of its piece.
  if (p.first_finding != 0) {
    const uint64_t first = base + p.first_finding;
    if (sum.first == 0 || first < sum.first)
      sum.first = first;
  }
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
  // A run's sum-wraps finding goes out after the findings of the line whose
  // record ends it, as a scan in one piece tells it: the findings of the piece
  // are handed out up to that line, then the run, then the rest.
  size_t told_up_to = 0;
  const auto up_to = [&](uint64_t line) {
    size_t k = told_up_to;
    while (k < p.found.size() && p.found[k].kind != payfile::finding::sum_wraps &&
           p.found[k].line <= line)
      ++k;
    if (count_findings)
      take_findings(p, told_up_to, k);
    told_up_to = k;
  };
  if (count_findings)
    count_findings_of(p);
  if (have && (p.has_lead || p.has_tail) && (p.has_lead ? p.lead.asz : p.tail.asz) != cur_asz) {
    // The piece's first record ends the open run.
    up_to(1);
    close();
  }
  if (p.has_lead) {
    // A lead is whole: a run of another Asz followed it in its piece.
    join(p.lead.asz, p.lead_sum, last_to + 1, base + p.lead_records);
    up_to(p.lead_records + 1);
    close();
  }
  if (count_findings)
    take_findings(p, told_up_to, p.found.size());
  const bool whole = !p.balances.empty() || n > 0;
  if (whole) {
    // The runs whole, and the one before them then too.
    if (have)
      close();
    size_t w = 0;
    for (size_t i = 0; i < p.balances.size(); ++i) {
      const payfile::balance &b = p.balances[i];
      if (w < p.wides.size() && p.wides[w].at == i)
        push(b.asz, p.wides[w++].egynl);
      else
        push(b.asz, b.egynl);
    }
    if (n > 0)
      write(text_of, n, runs);
  }
  if (p.has_tail) {
    // A tail after a lead or whole runs began in the piece; else it goes on
    // from the lines before, in the run open there or in one after it.
    const uint64_t from = p.has_lead || whole ? base + p.records - p.tail_records + 1 : last_to + 1;
    join(p.tail.asz, p.tail_sum, from, base + p.records);
  }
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
  if (too_wide) {
    sum.failed = payfile::failure();
    sum.failed.cause = payfile::failure::too_wide;
    sum.failed.line = cur_to;
    have = false;
    return true;
  }
  return p.end != part::more;
}

void merger::tell_end(uint64_t bytes, uint64_t lines, bool blank) {
  payfile::finding f;
  if (data_ends(end_26, end_line, end_column, bytes, lines, blank, f)) {
    note(f);
    sum.ended = std::move(f);
  }
}

void merger::note(const payfile::finding &f) {
  ++sum.findings;
  sum.kinds |= 1u << f.kind;
  ++sum.lines;
  if (sum.first == 0 || f.line < sum.first)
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
    close();
  flush();
}

void merger::flush() {
  flush_told();
  flush_balances();
}

// The next stretch of a run: the run open continues when it has the Asz and
// the stretch does not begin after it (`from` is then the open run's next line).
void merger::join(int32_t asz, int64_t exact, uint64_t from, uint64_t to) {
  if (have && asz == cur_asz && from == cur_to + 1) {
    if (__builtin_add_overflow(cur_sum, exact, &cur_sum) && (out.wide || wide_batch != nullptr))
      too_wide = true;
    cur_to = to;
    last_to = to;
    return;
  }
  if (have)
    close();
  cur_asz = asz;
  cur_sum = exact;
  cur_from = from;
  cur_to = to;
  last_to = to;
  have = true;
}

// The open run out, told when its sum leaves the int range.
void merger::close() {
  have = false;
  if (tell_wraps && !utf16 && wraps(cur_sum))
    note(sum_wraps(cur_asz, cur_from, cur_to - cur_from + 1, cur_sum,
                   out.wide || wide_batch != nullptr));
  push(cur_asz, cur_sum);
}

void merger::push(int32_t asz, int64_t exact) {
  ++sum.balances;
  const auto egynl = static_cast<int32_t>(static_cast<uint32_t>(exact));
  if (out.form != nullptr) {
    char *q = text.get() + used_text;
    q = out.wide ? put_balance(q, *out.form, asz, exact) : put_balance(q, *out.form, asz, egynl);
    used_text = static_cast<size_t>(q - text.get());
    if (used_text > text_block)
      flush_balances();
    return;
  }
  if (wide_batch != nullptr)
    wide_batch[used++] = {asz, exact};
  else
    batch[used++] = {asz, egynl};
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
  if (used > 0 && wide_batch != nullptr)
    (*out.wide_records)(wide_batch.get(), used);
  else if (used > 0)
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
