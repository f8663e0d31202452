#include "printer.h"

#include <charconv>
#include <cstring>

#include "escape.h"

namespace {

// Findings are written in blocks of about this many bytes: one a line would
// cost a file of findings most of its time.
constexpr std::size_t block = std::size_t(1) << 16;

class text_printer : public printer {
public:
  text_printer(const settings &s, bool with_mark, const std::string &shown, file_text &t)
      : set(s), mark(with_mark), name(shown), to(t) {}

  bool wants_text() const override { return true; }

  void text(const char *p, std::size_t n) override {
    if (!mark) {
      to.out(p, n);
      return;
    }
    marked.clear();
    const char *e = p + n;
    while (p < e) {
      if (line_start)
        marked.append(name).push_back(':');
      const auto *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
      const char *stop = lf != nullptr ? lf + 1 : e;
      marked.append(p, stop);
      line_start = lf != nullptr;
      p = stop;
    }
    to.out(marked.data(), marked.size());
  }

  void found(const payfile::finding &f) override {
    if (!set.check)
      return;
    // Written in place: a file of findings spends its time here.
    const char *kind = payfile::name_of(f.kind);
    const std::size_t kind_size = std::strlen(kind);
    const std::size_t at = held.size();
    held.resize(at + name.size() + f.detail.size() + kind_size + 64);
    char *w = &held[at];
    const auto put = [&w](const char *p, std::size_t n) {
      std::memcpy(w, p, n);
      w += n;
    };
    put(name.data(), name.size());
    *w++ = ':';
    w = std::to_chars(w, w + 20, f.line).ptr;
    *w++ = ':';
    w = std::to_chars(w, w + 20, f.column).ptr;
    put(": warning: ", 11);
    put(f.detail.data(), f.detail.size());
    put(" [", 2);
    put(kind, kind_size);
    put("]\n", 2);
    held.resize(static_cast<std::size_t>(w - held.data()));
    if (held.size() >= block)
      flush();
  }

  void end(const payfile::summary *sum, const std::string &why) override {
    flush();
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

  void flush() override {
    if (held.empty())
      return;
    to.err(held);
    held.clear();
  }

private:
  const settings &set;
  bool mark;
  const std::string &name;
  file_text &to;

  bool line_start = true;
  std::string marked, held;
};

class json_printer : public printer {
public:
  json_printer(const std::string &shown, file_text &t) : name(shown), to(t) {
    append_json(file, json_name(name_of_shown(name)));
    balance_head = "{\"type\":\"balance\",\"file\":" + file + ",\"asz\":";
  }

  bool wants_text() const override { return false; }

  void begin() override {
    const std::string s = "{\"type\":\"begin\",\"file\":" + file + "}\n";
    to.out(s.data(), s.size());
  }

  void balances(const Egyenleg *b, std::size_t n) override {
    text.clear();
    for (std::size_t i = 0; i < n; ++i) {
      text += balance_head;
      text += std::to_string(b[i].asz);
      text += ",\"egynl\":";
      text += std::to_string(b[i].egynl);
      text += "}\n";
    }
    to.out(text.data(), text.size());
  }

  void found(const payfile::finding &f) override {
    text = "{\"type\":\"finding\",\"file\":" + file + ",\"line\":" + std::to_string(f.line) +
           ",\"column\":" + std::to_string(f.column) + ",\"kind\":\"" + payfile::name_of(f.kind) +
           "\",\"message\":";
    append_json(text, f.detail);
    text += "}\n";
    to.out(text.data(), text.size());
  }

  void end(const payfile::summary *sum, const std::string &why) override {
    text = "{\"type\":\"end\",\"file\":" + file;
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
  std::string file, balance_head, text;
};

} // namespace

std::unique_ptr<printer> make_printer(const settings &s, bool mark, const std::string &name,
                                      file_text &to) {
  if (s.json)
    return std::make_unique<json_printer>(name, to);
  return std::make_unique<text_printer>(s, mark, name, to);
}
