#ifndef PAYFILE_SCAN_MERGE_H
#define PAYFILE_SCAN_MERGE_H

// The ordered merge: pieces of an input (payfile/piece.h), the parts of its
// ranges (part.h) or the pieces a caller scanned, taken in file order on one
// thread, joined into balances (a run that crosses a piece's end becomes one)
// and handed out with the findings, in file order. It is the public join
// (payfile::joiner, which adds what a cut by a caller needs) and the threads'.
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
#include "payfile/piece.h"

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
  // The balances as records with their exact sums, in place of `records`.
  const std::function<void(const payfile::wide_balance *, std::size_t)> *wide_records = nullptr;
  bool wide = false; // the text with the exact sums
};

// Joins parts in file order into `into` and hands out their balances and
// findings to `to`, in blocks: what it holds goes out at flush() and finish().
// Allocates its buffers at its making and throws std::bad_alloc then; after,
// only what the sink's callbacks throw.
class merger {
public:
  // `findings`: whether the pieces' findings count at all; `wraps`: whether
  // a run joined from pieces whose sum leaves the int range is told.
  merger(const sink &to, payfile::summary &into, bool findings = true, bool wraps = false);

  // Joins the next part; true when the data ended in it (or reading failed).
  // Pads the part's found_text.
  bool take(part &p);
  // Joins the next piece, its whole runs after the lead given as `text` in the
  // sink's form (`runs` of them in n bytes) when it has them so, else as its
  // balances; true when the data ended in it (or it failed).
  bool take(const payfile::piece &p, const char *text = nullptr, std::size_t n = 0,
            std::size_t runs = 0);
  // The data-ends finding, once the piece in which the data ended is joined:
  // of what follows the end, `bytes` in `lines` lines, `blank` when only CRs
  // and LFs (UINT64_MAX bytes: something that was not read); none when
  // nothing follows. Throws std::bad_alloc and what the callbacks throw.
  void tell_end(std::uint64_t bytes, std::uint64_t lines, bool blank);
  // A finding of the merge's own (the data's end), at a line already counted.
  void note(const payfile::finding &f);
  // Hands out the findings and balances held.
  void flush();
  // The last balance closed, and everything handed out.
  void finish();

  std::uint64_t lines() const { return base; }          // lines joined
  std::uint64_t ended_line() const { return end_line; } // where the data ended, or 0

private:
  void take_findings(const payfile::piece &p, std::size_t from, std::size_t to);
  void count_findings_of(const payfile::piece &p);
  void take_utf16(const payfile::piece &p);
  void join(std::int32_t asz, std::int64_t sum, std::uint64_t from, std::uint64_t to);
  void close();
  void push(std::int32_t asz, std::int64_t sum);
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
  std::unique_ptr<payfile::wide_balance[]> wide_batch; // with sink::wide_records
  std::size_t used = 0;
  std::unique_ptr<char[]> text; // text_block and a balance's room
  std::size_t used_text = 0;
  std::string told_mark;             // the findings' mark and 16 bytes of padding
  std::size_t told_room;             // of told_text
  std::unique_ptr<char[]> told_text; // the findings' text, when they are made as text
  std::size_t used_told = 0;
  // The run open at the end of the pieces joined: its Asz, exact sum, and the
  // lines of its first and last records; the last line of the run before.
  std::int32_t cur_asz = 0;
  std::int64_t cur_sum = 0;
  std::uint64_t cur_from = 0, cur_to = 0, last_to = 0;
  bool have = false;
  bool tell_wraps;
  bool too_wide = false; // a run's exact sum left the 64-bit range
  std::uint64_t base = 0;
  std::uint64_t end_line = 0;
  std::uint64_t end_column = 0;
  bool end_26 = false;
  bool count_findings;
  bool utf16 = false; // the file is UTF-16 text: its first finding is its only one
};

} // namespace payfile_internal

#endif
