#include "printer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>

#include "escape.h"
#include "output.h"

namespace {

// The last words of a file (its end, its failure, the summary) are put
// together in room held from its start, so that a file short of memory still
// ends as it began: when they do not fit, they are those of out_of_memory,
// which do.
void number(std::string &to, std::uint64_t v) {
  char b[24];
  to.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// --- text and CSV: the balances one a line, the findings as compilers write warnings

// What follows a finding's line number: ":COLUMN: warning: message [kind]\n",
// put together in place and appended once: it runs for every finding, on the
// threads that find them. The findings go to standard error, which is in text
// mode: on Windows the C library makes its LF CR LF.
void warning_rest(const payfile::finding &f, std::string &out) {
  constexpr char warning[] = ": warning: ";
  const char *kind = payfile::name_of(f.kind);
  const std::size_t kind_size = std::strlen(kind);
  const std::size_t at = out.size();
  out.resize(at + 1 + 20 + sizeof warning - 1 + f.detail.size() + 2 + kind_size + 2);
  char *q = &out[at];
  *q++ = ':';
  q = std::to_chars(q, q + 20, f.column).ptr;
  std::memcpy(q, warning, sizeof warning - 1);
  q += sizeof warning - 1;
  std::memcpy(q, f.detail.data(), f.detail.size());
  q += f.detail.size();
  q[0] = ' ';
  q[1] = '[';
  std::copy(kind, kind + kind_size, q + 2);
  q += 2 + kind_size;
  q[0] = ']';
  q[1] = '\n';
  q += 2;
  out.resize(static_cast<std::size_t>(q - out.data()));
}

// The balances on standard output in the form given; the findings (under
// --check), the summary and the failure on standard error.
class line_printer : public printer {
public:
  line_printer(const printer_options &o, const std::string &shown, file_text &t, std::string mark,
               const char *separator, const char *end)
      : opt(o), name(shown), to(t) {
    form.mark = std::move(mark);
    form.separator = separator;
    form.end = end;
    form.finding_mark = name + ":";
    if (opt.check)
      form.finding_rest = warning_rest;
    words.reserve(name.size() + 512);
  }

  void balances(const char *p, std::size_t n) override { to.out(p, n); }
  void findings(const char *p, std::size_t n) override { to.err(p, n); }

  void end(const payfile::summary *sum, const std::string &why) override {
    try {
      say(sum, why);
    } catch (const std::bad_alloc &) {
      say(nullptr, out_of_memory);
    }
    if (!words.empty())
      to.err(words);
  }

private:
  // The failure's message, or the summary of the findings.
  void say(const payfile::summary *sum, const std::string &why) {
    words.clear();
    if (!why.empty()) {
      words.append("balances: ").append(name).append(": ").append(why).append("\n");
      return;
    }
    if (sum == nullptr || sum->findings == 0 || opt.quiet || opt.check)
      return;
    words.append("balances: ").append(name).append(": ");
    // So is what the file's start tells of all of it (UTF-16 text, a byte order
    // mark), the cause of the findings after it.
    if (sum->opening.line != 0)
      words.append(sum->opening.detail).append("; ");
    // Data that ended early is told first: the balances are of part of the file.
    if (sum->ended.line != 0) {
      words.append("line ");
      number(words, sum->ended.line);
      words.append(": ").append(sum->ended.detail).append("; ");
    }
    number(words, sum->lines);
    words.append(sum->lines == 1 ? " line has" : " lines have")
        .append(" findings, the first on line ");
    number(words, sum->first);
    words.append("; balances --check lists them\n");
  }

  const printer_options opt;
  const std::string &name;
  file_text &to;
  std::string words;
};

// "asz egynl", "FILE:asz egynl" when marked.
std::unique_ptr<printer> make_text(const printer_options &o, bool mark, const std::string &name,
                                   file_text &to) {
  return std::make_unique<line_printer>(o, name, to, mark ? name + ":" : std::string(), " ",
                                        line_end);
}

// A CSV field (RFC 4180): quoted, its quotes doubled, when it holds a quote,
// the separator, a CR or an LF.
std::string csv_field(const std::string &s, char separator) {
  const char special[] = {'"', separator, '\r', '\n', '\0'};
  if (s.find_first_of(special) == std::string::npos)
    return s;
  std::string q = "\"";
  for (const char c : s) {
    if (c == '"')
      q += '"';
    q += c;
  }
  return q + '"';
}

// Excel takes a CSV file for UTF-8 only after a byte order mark, and splits
// its rows at CR LF on every system.
constexpr char utf8_bom[] = "\xEF\xBB\xBF";
const char *csv_end(const printer_options &o) { return o.excel ? "\r\n" : line_end; }

// "asz,egynl", "file,asz,egynl" when marked, with the separator asked for.
std::string csv_head(const printer_options &o, bool mark) {
  const char sep[] = {o.separator, '\0'};
  return std::string(o.excel ? utf8_bom : "") + (mark ? std::string("file") + sep : "") + "asz" +
         sep + "egynl" + csv_end(o);
}

// "asz,egynl", "FILE,asz,egynl" when marked, under a header row; the name as
// JSON holds it.
std::unique_ptr<printer> make_csv(const printer_options &o, bool mark, const std::string &name,
                                  file_text &to) {
  const char sep[] = {o.separator, '\0'};
  const std::string field =
      mark ? csv_field(json_name(name_of_shown(name)), o.separator) + sep : std::string();
  return std::make_unique<line_printer>(o, name, to, field, sep, csv_end(o));
}

// --- JSON: one object a line on standard output ---------------------------------------

// What follows a finding's line number in its object, to the line end.
void json_rest(const payfile::finding &f, std::string &out) {
  char column[32];
  char *e = std::to_chars(column, column + sizeof column, f.column).ptr;
  out += ",\"column\":";
  out.append(column, e);
  out += ",\"kind\":\"";
  out += payfile::name_of(f.kind);
  out += "\",\"message\":";
  append_json(out, f.detail);
  out += '}';
  out += line_end;
}

class json_printer : public printer {
public:
  json_printer(const std::string &shown, file_text &t) : name(shown), to(t) {
    append_json(file, json_name(name_of_shown(name)));
    form.mark = "{\"type\":\"balance\",\"file\":" + file + ",\"asz\":";
    form.separator = ",\"egynl\":";
    form.end = std::string("}") + line_end;
    form.finding_mark = "{\"type\":\"finding\",\"file\":" + file + ",\"line\":";
    form.finding_rest = json_rest;
    closing.reserve(file.size() + 320);
    message.reserve(name.size() + 64);
  }

  void begin() override {
    const std::string s = "{\"type\":\"begin\",\"file\":" + file + "}" + line_end;
    to.out(s.data(), s.size());
  }

  void balances(const char *p, std::size_t n) override { to.out(p, n); }
  void findings(const char *p, std::size_t n) override { to.out(p, n); }

  void end(const payfile::summary *sum, const std::string &why) override {
    const payfile::summary none;
    const payfile::summary &s = sum != nullptr ? *sum : none;
    try {
      say(s, why);
    } catch (const std::bad_alloc &) {
      say(s, out_of_memory);
    }
    to.out(closing.data(), closing.size());
    // On standard error as well, for the one who reads the terminal.
    if (!message.empty())
      to.err(message);
  }

private:
  void say(const payfile::summary &s, const std::string &why) {
    closing.clear();
    message.clear();
    closing.append("{\"type\":\"end\",\"file\":").append(file).append(",\"records\":");
    number(closing, s.records);
    closing.append(",\"balances\":");
    number(closing, s.balances);
    closing.append(",\"findings\":");
    number(closing, s.findings);
    closing.append(",\"lines_with_findings\":");
    number(closing, s.lines);
    closing.append(",\"first_line_with_findings\":");
    number(closing, s.first);
    closing.append(",\"failure\":");
    if (why.empty())
      closing.append("null");
    else
      append_json(closing, why);
    closing.append("}").append(line_end);
    if (!why.empty())
      message.append("balances: ").append(name).append(": ").append(why).append("\n");
  }

  const std::string &name;
  file_text &to;
  std::string file, closing, message;
};

std::unique_ptr<printer> make_json(const printer_options &, bool, const std::string &name,
                                   file_text &to) {
  return std::make_unique<json_printer>(name, to);
}

const output_format formats[] = {
    {"text", nullptr, make_text},
    {"json", nullptr, make_json},
    {"csv", csv_head, make_csv},
};

} // namespace

const output_format *format_named(const std::string &name) {
  for (const output_format &f : formats)
    if (name == f.name)
      return &f;
  return nullptr;
}

const output_format &default_format() { return formats[0]; }

std::string format_names() {
  std::string s;
  for (const output_format &f : formats)
    s += (s.empty() ? "" : ", ") + std::string(f.name);
  return s;
}
