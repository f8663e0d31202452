#ifndef PAYFILE_BALANCES_PRINTER_H
#define PAYFILE_BALANCES_PRINTER_H

#include <cstddef>
#include <memory>
#include <string>

#include <egyenlegek.h>

#include "options.h"

// Where the text of one file goes: its balances to standard output, its
// messages to standard error.
class file_text {
public:
  virtual ~file_text() = default;
  virtual void out(const char *p, std::size_t n) = 0;
  virtual void err(const std::string &s) = 0;
  // Waits until this file's text can go out as it comes (its turn, when files
  // run at once), for a file that streams: standard input, a large file.
  virtual void take_turn() {}
  // Passes on at once what was given so far, where it goes out as it comes.
  virtual void flush() {}
};

// The words of one file's run: its balances, findings and end, as text
// ("asz egynl", "FILE:asz egynl" when marked, the findings as compilers write
// warnings) or as JSON lines. `name` is the file's name as shown. One printer a
// file; allocates, throws std::bad_alloc only.
class printer {
public:
  virtual ~printer() = default;
  // Whether the balances come as text (egyenlegek_text) rather than as records.
  virtual bool wants_text() const = 0;
  virtual void begin() {}
  virtual void text(const char *, std::size_t) {}
  virtual void balances(const Egyenleg *, std::size_t) {}
  virtual void found(const payfile::finding &f) = 0;
  // Hands what it holds back (findings gathered into blocks) to its file_text.
  virtual void flush() {}
  // The end: the summary when the file was read, and why it failed, if it did.
  virtual void end(const payfile::summary *sum, const std::string &why) = 0;
};

std::unique_ptr<printer> make_printer(const settings &s, bool mark, const std::string &name,
                                      file_text &to);

#endif
