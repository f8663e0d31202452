#ifndef PAYFILE_SCAN_DIAGNOSE_H
#define PAYFILE_SCAN_DIAGNOSE_H

// The findings of one line: what the number and line rules did not take. Run
// only on lines that the line kernel did not take as clean, and on clean lines
// with fewer than two numbers, so a clean file costs nothing here.

#include <cstdint>
#include <vector>

#include "egyenlegek.h"

namespace payfile_internal {

// The findings of a line from its takings (record.h's takings_of for a whole
// line, the segments' for a long one), the `line`-th of its part, appended to
// `out`; the file-level ones (byte order marks, UTF-16) too when it is the
// file's first line.
class takings;
void diagnose(const takings &t, std::uint64_t line, bool first_of_file,
              std::vector<payfile::finding> &out);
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

} // namespace payfile_internal

#endif
