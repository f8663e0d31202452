#ifndef PAYFILE_SCAN_MERGE_H
#define PAYFILE_SCAN_MERGE_H

// The ordered merge: the parts of an input's ranges (part.h), taken in file
// order on one thread, joined into balances (a run that crosses a part's or a
// range's end becomes one) and handed out with the findings, in file order.
// Nothing here knows a line rule or a thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "balance_form.h"
#include "block.h"
#include "egyenlegek.h"
#include "part.h"

namespace payfile_internal {

// Where the merge hands out what it joined: the balances as records or as
// text in a form, the findings to a callback or as text.
struct sink {
  const std::function<void(const payfile::balance *, std::size_t)> &records;
  const std::function<void(const char *, std::size_t)> &text; // when `form` is set
  const balance_form *form;
  const std::function<void(const payfile::finding &)> &found;
  const std::function<void(const char *, std::size_t)> &found_text; // when `format` is set
  const payfile::text_format *format; // its finding mark and rest, or nullptr
};

// Joins parts in file order into `into` and hands out their balances and
// findings to `to`, in blocks: what it holds goes out at flush() and finish().
// Allocates its buffers at its making and throws std::bad_alloc then; after,
// only what the sink's callbacks throw.
class merger {
public:
  merger(const sink &to, payfile::summary &into);

  // Joins the next part; true when the data ended in it (or reading failed).
  // Pads the part's found_text.
  bool take(part &p);
  // A finding of the merge's own (the data's end), at a line already counted.
  void note(const payfile::finding &f);
  // Hands out the findings and balances held.
  void flush();
  // The last balance closed, and everything handed out.
  void finish();

  std::uint64_t lines() const { return base; }          // lines joined
  std::uint64_t ended_line() const { return end_line; } // where the data ended, or 0

private:
  void join(const run &r);
  void push(const run &r);
  void write(const char *t, std::size_t n, std::size_t runs);
  void tell_text(std::uint64_t line, const char *rest, std::size_t n);
  void flush_balances();
  void flush_told();

  static constexpr std::size_t batch_size = 4096;
  static constexpr std::size_t text_block = std::size_t(1) << 16;
  static constexpr std::size_t found_block = std::size_t(1) << 16;
  const sink &out;
  payfile::summary &sum;
  payfile::finding told;
  payfile::balance batch[batch_size];
  std::size_t used = 0;
  std::unique_ptr<char[]> text; // text_block and a balance's room
  std::size_t used_text = 0;
  std::string told_mark;             // the findings' mark and 16 bytes of padding
  std::size_t told_room;             // of told_text
  std::unique_ptr<char[]> told_text; // the findings' text, when they are made as text
  std::size_t used_told = 0;
  run cur{0, 0};
  bool have = false;
  std::uint64_t base = 0;
  std::uint64_t end_line = 0;
};

} // namespace payfile_internal

#endif
