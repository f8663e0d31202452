#ifndef PAYFILE_SCAN_DIAGNOSE_H
#define PAYFILE_SCAN_DIAGNOSE_H

// The findings of one line: what the number and line rules did not take. Run
// only on lines that the line kernel did not take as clean, and on clean lines
// with fewer than two numbers, so a clean file costs nothing here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "egyenlegek.h"

namespace payfile_internal {

// Findings made a line at a time into objects used again, so that a file whose
// every line has findings allocates nothing a finding once the first are made.
class line_findings {
public:
  void clear() { n = 0; }
  std::size_t size() const { return n; }
  const payfile::finding *begin() const { return made.data(); }
  const payfile::finding *end() const { return made.data() + n; }
  const payfile::finding &operator[](std::size_t i) const { return made[i]; }
  // A finding appended, its detail empty: the detail to write.
  std::string &add(payfile::finding::kind_t kind, std::uint64_t line, std::uint64_t column) {
    return push(kind, line, column).detail;
  }
  // The findings from `from` on sorted by column, stably.
  void in_column_order(std::size_t from);

private:
  payfile::finding &push(payfile::finding::kind_t kind, std::uint64_t line, std::uint64_t column);
  std::vector<payfile::finding> made; // [0, n) in use, the rest kept for their room
  std::size_t n = 0;
};

// The findings of a line from its takings (record.h's takings_of for a whole
// line, the segments' for a long one), the `line`-th of its part, appended to
// `out`; the file-level ones (byte order marks, UTF-16) too when it is the
// file's first line. Throws std::bad_alloc only.
class takings;
void diagnose(const takings &t, std::uint64_t line, bool first_of_file, line_findings &out);
// How many findings diagnose gives for a line that is not the file's first,
// without making them: for the findings that are only counted.
unsigned count_findings(const takings &t);

// The finding of data that ends at an empty line (`line`, followed by `bytes`
// bytes in `lines` lines, `blank` when they are only CRs and LFs) or at a byte
// 26 (at `line` and `column`); false when nothing follows that would be data.
// `bytes` UINT64_MAX: what follows was not read (an input read only forward is
// not read past the end of its data), but something does.
bool data_ends(bool at_26, std::uint64_t line, std::uint64_t column, std::uint64_t bytes,
               std::uint64_t lines, bool blank, payfile::finding &out);

// The sum-wraps finding of the balance of `asz`, whose run has `records`
// records from `line` on and the exact sum `exact`, outside the int range;
// `wide` when the balance is shown exact. Throws std::bad_alloc only.
payfile::finding sum_wraps(std::int32_t asz, std::uint64_t line, std::uint64_t records,
                           std::int64_t exact, bool wide);

// Whether a sum lies outside the int range.
inline bool wraps(std::int64_t sum) { return sum < INT32_MIN || sum > INT32_MAX; }

} // namespace payfile_internal

#endif
