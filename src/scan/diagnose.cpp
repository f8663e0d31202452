#include "diagnose.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "numbers.h"

namespace payfile_internal {

namespace {

using payfile::finding;

// The most bytes of the line shown in a detail; a longer text is cut there, so
// that a line of megabytes gives a finding of a line.
constexpr long most = 24;

// Up to `most` bytes of text, the bytes that do not print as \xNN.
std::string cut(const char *p, const char *e) {
  std::string s;
  const char *stop = e - p > most ? p + most : e;
  for (; p < stop; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s;
}

// A text, quoted, "..." after it when cut.
std::string shown(const char *p, const char *e) {
  return '"' + cut(p, e) + '"' + (e - p > most ? "..." : "");
}

// A number out of range, "..." and its length when cut.
std::string number(const char *p, const char *e) {
  std::string s = cut(p, e);
  if (e - p > most)
    s += "... (" + std::to_string(e - p) + " bytes)";
  return s;
}

finding make(finding::kind_t k, std::uint64_t line, std::uint64_t column, std::string detail) {
  finding f;
  f.kind = k;
  f.line = line;
  f.column = column;
  f.detail = std::move(detail);
  return f;
}

// The line end without the CR that belongs to it.
const char *text_end(const char *p, const char *lf) {
  return lf > p && lf[-1] == '\r' ? lf - 1 : lf;
}

void file_start(const char *p, const char *lf, std::vector<finding> &out) {
  const auto b = [p, lf](long i) { return p + i < lf ? static_cast<unsigned char>(p[i]) : 0x100u; };
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
    out.push_back(make(finding::byte_order_mark, 1, 1,
                       "a UTF-8 byte order mark: the first line's numbers are not taken; "
                       "save the file without it"));
    return;
  }
  if ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF)) {
    out.push_back(make(finding::byte_order_mark, 1, 1,
                       "a UTF-16 byte order mark: the file is UTF-16 text, whose numbers are "
                       "not taken; save it as ASCII or UTF-8"));
    return;
  }
  // ASCII text in UTF-16 has a NUL in every other byte.
  unsigned even = 0, odd = 0, n = 0;
  for (long i = 0; i < 16 && b(i) != 0x100u; ++i, ++n)
    (i % 2 == 0 ? even : odd) += b(i) == 0 ? 1u : 0u;
  if (n >= 4 && ((odd == n / 2 && even == 0) || (even == (n + 1) / 2 && odd == 0)))
    out.push_back(make(finding::utf16, 1, 1,
                       "UTF-16 text without a byte order mark: its numbers are not taken; "
                       "save it as ASCII or UTF-8"));
}

} // namespace

void diagnose(const char *p, const char *lf, std::uint64_t line, bool first_of_file,
              std::vector<finding> &out) {
  const size_t from = out.size();
  if (first_of_file)
    file_start(p, lf, out);
  const char *end = text_end(p, lf);
  scanner s{p};
  int taken = 0;
  int asz = 0;
  while (s.take())
    if (++taken == 1)
      asz = s.tmp;
  const auto column = [p](const char *at) { return static_cast<std::uint64_t>(at - p) + 1; };
  const bool text_left = s.why == stop::not_a_number && s.at < end;
  if (s.why == stop::out_of_range) {
    const std::string n = number(s.at, s.p);
    const std::string clamped = std::to_string(s.tmp);
    if (taken == 0)
      out.push_back(make(finding::out_of_range, line, column(s.at),
                         "Asz " + n + " is out of range: Asz and ho are both " + clamped));
    else if (taken == 1)
      out.push_back(
          make(finding::out_of_range, line, column(s.at),
               "ho " + n + " is out of range: it is " + clamped + " and no amount is taken"));
    else
      out.push_back(
          make(finding::out_of_range, line, column(s.at),
               "amount " + n + " is out of range: it and the rest of the line are not taken"));
  } else if (text_left) {
    // A failed taking of a number that is not one gives 0, which then stands as
    // the Asz or ho it was to be.
    const char *then = taken == 0 ? ": Asz and ho are 0" : taken == 1 ? ": ho is 0" : "";
    out.push_back(make(finding::text_left, line, column(s.at),
                       "text that is not a number: " + shown(s.at, end) + " is not taken" + then));
  }
  if (taken < 2 && s.why != stop::out_of_range) {
    std::string words;
    if (taken == 0)
      words = "no number on the line: Asz and ho are 0";
    else if (s.why == stop::not_a_number)
      words = "one number on the line: Asz is " + std::to_string(asz) +
              " and ho is 0, where the text after it is not a number";
    else
      // Nothing left to take: the failed taking leaves the value as it was.
      words = "one number on the line: Asz and ho are both " + std::to_string(asz);
    out.push_back(make(finding::few_numbers, line, 1, std::move(words)));
  }
  std::uint64_t crs = 0;
  const char *first_cr = nullptr;
  for (const char *q = p; q < end; ++q)
    if (*q == '\r') {
      ++crs;
      if (first_cr == nullptr)
        first_cr = q;
    }
  if (crs > 0)
    out.push_back(make(finding::cr_line_end, line, column(first_cr),
                       std::to_string(crs) + (crs == 1 ? " CR" : " CRs") +
                           " without LF: a CR ends no line, so this line may hold " +
                           std::to_string(crs + 1) + " lines read as one"));
  std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
                   [](const finding &a, const finding &b) { return a.column < b.column; });
}

bool data_ends(bool at_26, std::uint64_t line, std::uint64_t column, std::uint64_t bytes,
               std::uint64_t lines, bool blank, finding &out) {
  if (bytes == UINT64_MAX) {
    // The rest was not read (a pipe or a terminal): whether anything follows is
    // not known, and reading on could wait for ever.
    out = make(finding::data_ends, line, at_26 ? column : 1,
               std::string(at_26 ? "byte 26" : "an empty line") +
                   " ends the data: what follows is not read");
    return true;
  }
  if (bytes == 0 || blank)
    return false;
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

} // namespace payfile_internal
