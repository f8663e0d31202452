#include "diagnose.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "record.h"
#include "takings.h"

namespace payfile_internal {

namespace {

using payfile::finding;

// Appends up to 24 bytes of text, quoted, the bytes that do not print as
// \xNN; "..." after them when the text goes on. Put together in place and
// appended once: a file whose every line has a finding makes one a line.
void append_shown(std::string &s, const line_facts &f, bool quoted = true) {
  constexpr unsigned most = line_facts::shown;
  char buf[4 * most + 8];
  char *q = buf;
  if (quoted)
    *q++ = '"';
  const char *p = f.text;
  const char *stop = p + (f.text_n > most ? most : f.text_n);
  for (; p < stop; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      *q++ = static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789ABCDEF";
      q[0] = '\\';
      q[1] = 'x';
      q[2] = hex[c >> 4];
      q[3] = hex[c & 15];
      q += 4;
    }
  }
  if (quoted)
    *q++ = '"';
  if (f.text_n > most) {
    std::memcpy(q, "...", 3);
    q += 3;
  }
  s.append(buf, q);
}

template <class T> void append_number(std::string &s, T v) {
  char digits[24];
  s.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

finding make(finding::kind_t k, std::uint64_t line, std::uint64_t column, std::string detail) {
  finding f;
  f.kind = k;
  f.line = line;
  f.column = column;
  f.detail = std::move(detail);
  return f;
}

void file_start(const line_facts &f, line_findings &out) {
  const auto b = [&f](unsigned i) { return i < f.head_n ? unsigned(f.head[i]) : 0x100u; };
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
    out.add(finding::byte_order_mark, 1, 1) +=
        "a UTF-8 byte order mark: the first line's numbers are not taken; "
        "save the file without it";
    return;
  }
  if (b(0) == 0xFF && b(1) == 0xFE) {
    out.add(finding::utf16, 1, 1) += "UTF-16 text (as PowerShell's > and Notepad's Unicode "
                                     "write it): no number in it is read; save it as UTF-8 "
                                     "or ANSI";
    return;
  }
  if (b(0) == 0xFE && b(1) == 0xFF) {
    out.add(finding::utf16, 1, 1) +=
        "UTF-16 text, big-endian: no number in it is read; save it as UTF-8 or ANSI";
    return;
  }
  // ASCII text in UTF-16 has a NUL in every other byte.
  unsigned even = 0, odd = 0, n = 0;
  for (unsigned i = 0; i < 16 && b(i) != 0x100u; ++i, ++n)
    (i % 2 == 0 ? even : odd) += b(i) == 0 ? 1u : 0u;
  if (n >= 4 && ((odd == n / 2 && even == 0) || (even == (n + 1) / 2 && odd == 0)))
    out.add(finding::utf16, 1, 1) +=
        "UTF-16 text without a byte order mark: no number in it is read; "
        "save it as UTF-8 or ANSI";
}

} // namespace

namespace {

// Which findings a line has, the file-level ones aside: the one rule behind both
// the findings and their count.
struct line_kinds {
  bool out_of_range, text_left, few_numbers, cr_line_end;
  unsigned count() const {
    return unsigned(out_of_range) + unsigned(text_left) + unsigned(few_numbers) +
           unsigned(cr_line_end);
  }
};

line_kinds kinds_of(const takings &s) {
  line_kinds k{};
  k.out_of_range = s.why == stop::out_of_range;
  k.text_left = s.why == stop::not_a_number && s.facts.at < s.facts.bytes;
  k.few_numbers = s.taken < 2 && s.why != stop::out_of_range;
  k.cr_line_end = s.facts.crs > 0;
  return k;
}

} // namespace

unsigned count_findings(const takings &t) { return kinds_of(t).count(); }

finding &line_findings::push(finding::kind_t kind, std::uint64_t line, std::uint64_t column) {
  if (n == made.size())
    made.emplace_back();
  finding &f = made[n++];
  f.kind = kind;
  f.line = line;
  f.column = column;
  f.detail.clear();
  return f;
}

void diagnose(const takings &s, std::uint64_t line, bool first_of_file, line_findings &out) {
  const line_facts &f = s.facts;
  if (first_of_file)
    file_start(f, out);
  const size_t from = out.size();
  const std::uint64_t column = f.at + 1;
  const line_kinds k = kinds_of(s);
  if (k.out_of_range) {
    std::string &d = out.add(finding::out_of_range, line, column);
    d += s.taken == 0 ? "Asz " : s.taken == 1 ? "ho " : "amount ";
    append_shown(d, f, false);
    if (f.number_bytes > line_facts::shown) {
      d += " (";
      append_number(d, f.number_bytes);
      d += " bytes)";
    }
    if (s.taken == 0) {
      d += " is out of range: Asz and ho are both ";
      append_number(d, s.tmp);
    } else if (s.taken == 1) {
      d += " is out of range: it is ";
      append_number(d, s.tmp);
      d += " and no amount is taken";
    } else {
      d += " is out of range: it and the rest of the line are not taken";
    }
  } else if (k.text_left) {
    // A failed taking of a number that is not one gives 0, which then stands as
    // the Asz or ho it was to be.
    std::string &d = out.add(finding::text_left, line, column);
    d += "text that is not a number: ";
    append_shown(d, f);
    d += " is not taken";
    d += s.taken == 0 ? ": Asz and ho are 0" : s.taken == 1 ? ": ho is 0" : "";
  }
  if (k.few_numbers) {
    std::string &d = out.add(finding::few_numbers, line, 1);
    if (s.taken == 0) {
      d += "no number on the line: Asz and ho are 0";
    } else if (s.why == stop::not_a_number) {
      d += "one number on the line: Asz is ";
      append_number(d, s.asz);
      d += " and ho is 0, where the text after it is not a number";
    } else {
      // Nothing left to take: the failed taking leaves the value as it was.
      d += "one number on the line: Asz and ho are both ";
      append_number(d, s.asz);
    }
  }
  if (k.cr_line_end) {
    std::string &d = out.add(finding::cr_line_end, line, f.first_cr + 1);
    // A CR that is the line's last byte ends the data: no line follows it.
    const std::uint64_t held = f.crs + (f.last_cr + 1 == f.bytes ? 0 : 1);
    append_number(d, f.crs);
    d += f.crs == 1 ? " CR" : " CRs";
    if (held > 1) {
      d += " without LF: a CR ends no line, so this line may hold ";
      append_number(d, held);
      d += " lines read as one";
    } else {
      d += " without LF, at the end of the data: a CR ends no line, so it is taken as a blank";
    }
  }
  out.in_column_order(from);
}

void line_findings::in_column_order(size_t from) {
  // The order kept among equal columns; a line has at most four, which
  // std::stable_sort would take a buffer from the heap to sort.
  for (size_t i = from + 1; i < n; ++i)
    for (size_t j = i; j > from && made[j].column < made[j - 1].column; --j)
      std::swap(made[j], made[j - 1]);
}

bool data_ends(bool at_26, std::uint64_t line, std::uint64_t column, std::uint64_t bytes,
               std::uint64_t lines, bool blank, finding &out) {
  if (bytes == 0 || blank)
    return false;
  if (bytes == UINT64_MAX) {
    out = make(finding::data_ends, line, at_26 ? column : 1,
               at_26 ? "byte 26 ends the data: what follows is not read"
                     : "an empty line ends the data: what follows is not read");
    return true;
  }
  if (at_26) {
    out = make(finding::data_ends, line, column,
               "byte 26 ends the data: " + std::to_string(bytes) +
                   (bytes == 1 ? " more byte is" : " more bytes are") + " not read");
  } else {
    out = make(finding::data_ends, line, 1,
               "an empty line ends the data: " + std::to_string(lines) +
                   (lines == 1 ? " more line is" : " more lines are") + " not read");
  }
  return true;
}

payfile::finding sum_wraps(std::int32_t asz, std::uint64_t line, std::uint64_t records,
                           std::int64_t exact, bool wide) {
  // The words name no other line: a part made on a thread knows only its own.
  std::string d = "the balance of Asz ";
  append_number(d, asz);
  d += " (";
  append_number(d, records);
  d += records == 1 ? " record from this line) is " : " records from this line) is ";
  append_number(d, exact);
  d += wide ? ", outside the int range: as an int it wraps to "
            : ", outside the int range: it is shown wrapped, as ";
  append_number(d, static_cast<std::int32_t>(static_cast<std::uint32_t>(exact)));
  return make(finding::sum_wraps, line, 1, std::move(d));
}

} // namespace payfile_internal

namespace payfile {

const char *name_of(finding::kind_t k) {
  switch (k) {
  case finding::text_left:
    return "text-left";
  case finding::out_of_range:
    return "out-of-range";
  case finding::few_numbers:
    return "few-numbers";
  case finding::data_ends:
    return "data-ends";
  case finding::byte_order_mark:
    return "byte-order-mark";
  case finding::utf16:
    return "utf-16";
  case finding::sum_wraps:
    return "sum-wraps";
  case finding::cr_line_end:
    return "cr-line-end";
  }
  return "?";
}

} // namespace payfile
