#ifndef PAYFILE_SCAN_PART_H
#define PAYFILE_SCAN_PART_H

// The scan of a range of lines into parts: the loop that the one-thread run and
// every worker run alike. A part holds what a stretch of lines gave, bounded in
// size whatever the lines are, so that memory never depends on the input: the
// runs completed in it, the findings, and how the range ended.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "balance_form.h"
#include "block.h"
#include "egyenlegek.h"
#include "payfile/failure.h"
#include "payfile/linefile.h"
#include "payfile/piece.h"

namespace payfile_internal {

struct scan_options {
  const balance_form *form = nullptr; // whole runs as text in this form, else as records
  bool keep = false;                  // keep the findings, not only count them
  bool diagnose = false;              // look for findings at all
  bool stream = false;                // hand a part on whenever the input would wait (see linefile)
  bool wide = false;                  // whole runs as text with their exact sums
  // Kept findings as text: what follows each one's line number, appended by
  // this on the thread that finds it; nullptr to keep their details instead.
  void (*finding_rest)(const payfile::finding &f, std::string &out) = nullptr;
  // When set and true, the scan hands its part on at the next line and leaves
  // a long line half read: the call is to stop (options::stop).
  const std::atomic<bool> *stop = nullptr;
  bool stopping() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
};

// A part is a piece (payfile/piece.h) of the lines of a range: its runs, its
// findings and how its lines ended, joined by the merge as any piece is; what
// it adds is the engine's own (the runs as text, where the data's rest starts).
struct part : payfile::piece {
  // The most a part holds before it is handed on.
  static constexpr std::size_t most_runs = 8192;
  static constexpr std::size_t most_text = std::size_t(1) << 17;
  static constexpr std::size_t most_found = 4096;
  static constexpr std::size_t most_found_text = std::size_t(1) << 18;
  // Room past the text for the writers that store 64 bytes at a time.
  static constexpr std::size_t text_slack = 64;

  // The runs whole, after the lead, as text when the scan makes them so, in
  // place of `balances`: most_text, the room of a balance in its form and
  // text_slack allocated, left unwritten until used, so that a part holds in
  // memory only the text it was given; text_used of it filled. A range's parts
  // but the first have no lead and all but its last no tail.
  std::unique_ptr<char[]> text;
  std::size_t text_used = 0;
  std::size_t text_runs = 0; // the balances in text

  // With scan_options::finding_rest, found_text holds each kept finding's text
  // after its line number instead of its detail. A part's findings are a few
  // blocks of memory, made and let go by one thread each.

  bool last = false;          // the range's last part
  bool wait = false;          // handed on because the input would wait: its words go out now
  std::uint64_t rest = 0;     // empty_line: the offset after its LF; byte_26: the 26's
  bool rest_seen = false;     // forward inputs: bytes that are not CR or LF seen past the end
  std::uint64_t resume = 0;   // no_memory: where the lines not taken start
  bool resume_at_line = true; // and whether a line starts there

  part *next = nullptr; // in the queues of the threads, which allocate nothing

  // Allocates the part's room for a scan with `o`; throws std::bad_alloc.
  explicit part(const scan_options &o);
  void clear();
  bool full() const {
    return balances.size() >= most_runs || text_used >= most_text || found.size() >= most_found ||
           found_text.size() >= most_found_text;
  }
};

// Takes a full part and returns the one to go on with, or nullptr to stop.
using give_fn = part *(*)(part *full, void *context);

// Scans the lines of `lf` from where it stands into `p` and the parts after
// it, each full one handed to `give` (and, with `o.stream`, each one whose
// lines are all taken when the input would wait). Returns the range's last part, marked
// `last`, not yet given; nullptr when `give` said stop. `first_range` when the
// file's first line is among the lines. Memory running out ends the part with
// `no_memory`, the line that needed it not taken.
part *scan(linefile &lf, part *p, const scan_options &o, bool first_range, give_fn give,
           void *context);

} // namespace payfile_internal

#endif
