#ifndef PAYFILE_BALANCES_PRINTER_H
#define PAYFILE_BALANCES_PRINTER_H

#include <cstddef>
#include <memory>
#include <string>

#include <egyenlegek.h>

// Where the text of one file goes: its balances to standard output, its
// messages to standard error.
class file_text {
public:
  virtual ~file_text() = default;
  virtual void out(const char *p, std::size_t n) = 0;
  virtual void err(const char *p, std::size_t n) = 0;
  void err(const std::string &s) { err(s.data(), s.size()); }
  // Waits until this file's text can go out as it comes (its turn, when files
  // run at once), for a file that streams: standard input, a large file.
  virtual void take_turn() {}
  // Passes on at once what was given so far, where it goes out as it comes.
  virtual void flush() {}
};

// The words of one file's run in one output format. The engine makes the text
// of the balances and the findings in the printer's `format()` and hands it to
// balances() and findings() in file order; the printer adds what comes before
// and after the file's and says where each goes. Its lines on standard output
// end as its format says: with line_end (CR LF on Windows), or CSV for Excel
// with CR LF everywhere; standard output makes none of them. One printer a
// file; allocates, throws std::bad_alloc only.
class printer {
public:
  virtual ~printer() = default;
  const payfile::text_format &format() const { return form; }
  virtual void begin() {}
  virtual void balances(const char *p, std::size_t n) = 0;
  virtual void findings(const char *p, std::size_t n) = 0;
  // The end: the summary when the file was read, and why it failed, if it did.
  // Its words fit room held since the printer was made: short of memory, they
  // say out_of_memory instead. Throws only what `file_text` throws.
  virtual void end(const payfile::summary *sum, const std::string &why) = 0;

protected:
  payfile::text_format form;
};

// The failure of a file whose work ran short of memory.
inline const char out_of_memory[] = "out of memory";

// What a printer is asked for: every finding listed (--check), or no summary
// of them (--quiet); CSV's separator, and CSV as Excel opens it (--csv-excel).
struct printer_options {
  bool check = false;
  bool quiet = false;
  char separator = ',';
  bool excel = false;
};

// An output format: its name, the text before every file's (a header row, for
// marked balances or not; null for none), and its printer, made for a file
// shown as `name`, its balances marked with it or not. A new format is a
// printer and a row.
struct output_format {
  const char *name;
  std::string (*head)(const printer_options &o, bool mark);
  std::unique_ptr<printer> (*make)(const printer_options &o, bool mark, const std::string &name,
                                   file_text &to);
};

// The format of that name, or nullptr.
const output_format *format_named(const std::string &name);
// The format when none is asked for: text.
const output_format &default_format();
// The formats' names, "text, json, csv".
std::string format_names();

#endif
