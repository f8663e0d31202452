#ifndef PAYFILE_SCAN_DIAGNOSE_H
#define PAYFILE_SCAN_DIAGNOSE_H

// The findings of one line: what the number and line rules did not take. Run
// only on lines that the line kernel did not take as clean, and on clean lines
// with fewer than two numbers, so a clean file costs nothing here.

#include <cstdint>
#include <vector>

#include "egyenlegek.h"

namespace payfile_internal {

// The findings of the line [p, lf), the `line`-th of its piece, appended to
// `out` in column order; the file-level ones (byte order marks, UTF-16) too when
// it is the file's first line. A text or number in a detail is cut after 24 bytes.
void diagnose(const char *p, const char *lf, std::uint64_t line, bool first_of_file,
              std::vector<payfile::finding> &out);

// The finding of data that ends at an empty line (`line`, followed by `bytes`
// bytes in `lines` lines, `blank` when they are only CRs and LFs) or at a byte
// 26 (at `line` and `column`); false when nothing follows that would be data.
// `bytes` and `lines` are UINT64_MAX when what follows was not read (a pipe, a
// terminal): the finding then says so, without a count.
bool data_ends(bool at_26, std::uint64_t line, std::uint64_t column, std::uint64_t bytes,
               std::uint64_t lines, bool blank, payfile::finding &out);

} // namespace payfile_internal

#endif
