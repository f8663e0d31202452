#include "printer.h"

#include <charconv>
#include <cstring>

#include "escape.h"

namespace {

// --- text and CSV: the balances one a line, the findings as compilers write warnings

// What follows a finding's line number: ":COLUMN: warning: message [kind]\n".
void warning_rest(const payfile::finding &f, std::string &out) {
  char column[24];
  column[0] = ':';
  char *e = std::to_chars(column + 1, column + sizeof column, f.column).ptr;
  out.append(column, e);
  out += ": warning: ";
  out += f.detail;
  out += " [";
  out += payfile::name_of(f.kind);
  out += "]\n";
}

// The balances on standard output in the form given; the findings (under
// --check), the summary and the failure on standard error.
class line_printer : public printer {
public:
  line_printer(const settings &s, const std::string &shown, file_text &t, std::string mark,
               const char *separator, const char *end)
      : set(s), name(shown), to(t) {
    form.mark = std::move(mark);
    form.separator = separator;
    form.end = end;
    form.finding_mark = name + ":";
    if (set.check)
      form.finding_rest = warning_rest;
  }

  void balances(const char *p, std::size_t n) override { to.out(p, n); }
  void findings(const char *p, std::size_t n) override { to.err(p, n); }

  void end(const payfile::summary *sum, const std::string &why) override {
    if (!why.empty()) {
      to.err("balances: " + name + ": " + why + "\n");
      return;
    }
    if (sum == nullptr || sum->findings == 0 || set.quiet || set.check)
      return;
    // Data that ended early is told first: the balances are of part of the file.
    std::string ended;
    if (sum->ended.line != 0)
      ended = "line " + std::to_string(sum->ended.line) + ": " + sum->ended.detail + "; ";
    to.err("balances: " + name + ": " + ended + std::to_string(sum->lines) +
           (sum->lines == 1 ? " line has" : " lines have") + " findings, the first on line " +
           std::to_string(sum->first) + "; balances --check lists them\n");
  }

private:
  const settings &set;
  const std::string &name;
  file_text &to;
};

// "asz egynl", "FILE:asz egynl" when marked.
std::unique_ptr<printer> make_text(const settings &s, bool mark, const std::string &name,
                                   file_text &to) {
  return std::make_unique<line_printer>(s, name, to, mark ? name + ":" : std::string(), " ", "\n");
}

// A CSV field (RFC 4180): quoted, its quotes doubled, when it holds a quote, a
// comma, a CR or an LF.
std::string csv_field(const std::string &s) {
  if (s.find_first_of("\",\r\n") == std::string::npos)
    return s;
  std::string q = "\"";
  for (const char c : s) {
    if (c == '"')
      q += '"';
    q += c;
  }
  return q + '"';
}

// "asz,egynl" and CR LF, "FILE,asz,egynl" when marked, under a header row.
std::unique_ptr<printer> make_csv(const settings &s, bool mark, const std::string &name,
                                  file_text &to) {
  return std::make_unique<line_printer>(s, name, to, mark ? csv_field(name) + "," : std::string(),
                                        ",", "\r\n");
}

// --- JSON: one object a line on standard output ---------------------------------------

// What follows a finding's line number in its object.
void json_rest(const payfile::finding &f, std::string &out) {
  char column[32];
  char *e = std::to_chars(column, column + sizeof column, f.column).ptr;
  out += ",\"column\":";
  out.append(column, e);
  out += ",\"kind\":\"";
  out += payfile::name_of(f.kind);
  out += "\",\"message\":";
  append_json(out, f.detail);
  out += "}\n";
}

class json_printer : public printer {
public:
  json_printer(const std::string &shown, file_text &t) : name(shown), to(t) {
    append_json(file, json_name(name_of_shown(name)));
    form.mark = "{\"type\":\"balance\",\"file\":" + file + ",\"asz\":";
    form.separator = ",\"egynl\":";
    form.end = "}\n";
    form.finding_mark = "{\"type\":\"finding\",\"file\":" + file + ",\"line\":";
    form.finding_rest = json_rest;
  }

  void begin() override {
    const std::string s = "{\"type\":\"begin\",\"file\":" + file + "}\n";
    to.out(s.data(), s.size());
  }

  void balances(const char *p, std::size_t n) override { to.out(p, n); }
  void findings(const char *p, std::size_t n) override { to.out(p, n); }

  void end(const payfile::summary *sum, const std::string &why) override {
    std::string text = "{\"type\":\"end\",\"file\":" + file;
    const payfile::summary none;
    const payfile::summary &s = sum != nullptr ? *sum : none;
    text += ",\"records\":" + std::to_string(s.records);
    text += ",\"balances\":" + std::to_string(s.balances);
    text += ",\"findings\":" + std::to_string(s.findings);
    text += ",\"lines_with_findings\":" + std::to_string(s.lines);
    text += ",\"first_line_with_findings\":" + std::to_string(s.first);
    text += ",\"failure\":";
    if (why.empty())
      text += "null";
    else
      append_json(text, why);
    text += "}\n";
    to.out(text.data(), text.size());
    // On standard error as well, for the one who reads the terminal.
    if (!why.empty())
      to.err("balances: " + name + ": " + why + "\n");
  }

private:
  const std::string &name;
  file_text &to;
  std::string file;
};

std::unique_ptr<printer> make_json(const settings &, bool, const std::string &name, file_text &to) {
  return std::make_unique<json_printer>(name, to);
}

const output_format formats[] = {
    {"text", nullptr, nullptr, make_text},
    {"json", nullptr, nullptr, make_json},
    {"csv", "asz,egynl\r\n", "file,asz,egynl\r\n", make_csv},
};

} // namespace

const output_format *format_named(const std::string &name) {
  for (const output_format &f : formats)
    if (name == f.name)
      return &f;
  return nullptr;
}

std::string format_names() {
  std::string s;
  for (const output_format &f : formats)
    s += (s.empty() ? "" : ", ") + std::string(f.name);
  return s;
}
