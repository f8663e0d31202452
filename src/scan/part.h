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

namespace payfile_internal {

struct scan_options {
  const balance_form *form = nullptr; // whole runs as text in this form, else as records
  bool keep = false;                  // keep the findings, not only count them
  bool diagnose = false;              // look for findings at all
  bool stream = false;                // hand a part on whenever the input would wait (see linefile)
  // Kept findings as text: what follows each one's line number, appended by
  // this on the thread that finds it; nullptr to keep their details instead.
  void (*finding_rest)(const payfile::finding &f, std::string &out) = nullptr;
  // When set and true, the scan hands its part on at the next line and leaves
  // a long line half read: the call is to stop (options::stop).
  const std::atomic<bool> *stop = nullptr;
  bool stopping() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
};

struct part {
  // The most a part holds before it is handed on.
  static constexpr std::size_t most_runs = 8192;
  static constexpr std::size_t most_text = std::size_t(1) << 17;
  static constexpr std::size_t most_found = 4096;
  static constexpr std::size_t most_found_text = std::size_t(1) << 18;
  // Room past the text for the writers that store 64 bytes at a time.
  static constexpr std::size_t text_slack = 64;

  // The range's first completed run, which may continue the run that the range
  // before left open; then the runs after it, whole (as text, or as records),
  // and, in the range's last part, the run it leaves open.
  bool has_lead = false;
  run lead{0, 0};
  std::vector<run> runs;
  // most_text, the room of a balance in its form and text_slack allocated, left
  // unwritten until used, so that a part holds in memory only the text it was
  // given; text_used of it filled.
  std::unique_ptr<char[]> text;
  std::size_t text_used = 0;
  std::size_t text_runs = 0; // the balances in text
  bool has_tail = false;
  run tail{0, 0};

  // The findings, kept when they are told: their details, or their text after
  // the line number (scan_options::finding_rest), one after another in
  // found_text, so that a part's findings are a few blocks of memory, made and
  // let go by one thread each. Lines counted from the part's first.
  struct kept_finding {
    payfile::finding::kind_t kind;
    std::uint32_t length; // of its detail or text in found_text
    std::uint64_t line, column;
  };
  std::vector<kept_finding> found;
  std::string found_text;
  std::uint64_t findings = 0;      // findings, kept or not
  std::uint64_t finding_lines = 0; // lines with one or more
  std::uint64_t first_finding = 0; // the first such line, 0 for none
  unsigned kinds = 0;              // of the kept ones, a bit 1 << kind each
  std::uint64_t records = 0;
  std::uint64_t lines = 0; // lines started, an empty one that ends the data included

  bool last = false; // the range's last part
  bool wait = false; // handed on because the input would wait: its words go out now
  enum end_t : unsigned char { more, empty_line, byte_26, failed, no_memory } end = more;
  std::uint64_t rest = 0;     // empty_line: the offset after its LF; byte_26: the 26's
  bool rest_seen = false;     // forward inputs: bytes that are not CR or LF seen past the end
  std::uint64_t end_line = 0; // empty_line, byte_26: the line where the data ends
  std::uint64_t column = 0;   // and the column
  payfile::failure fail;      // failed: its line counted within the part
  std::uint64_t resume = 0;   // no_memory: where the lines not taken start
  bool resume_at_line = true; // and whether a line starts there

  part *next = nullptr; // in the queues of the threads, which allocate nothing

  // Allocates the part's room for a scan with `o`; throws std::bad_alloc.
  explicit part(const scan_options &o);
  void clear();
  bool full() const {
    return runs.size() >= most_runs || text_used >= most_text || found.size() >= most_found ||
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
