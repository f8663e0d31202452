#ifndef PAYFILE_SCAN_BALANCE_FORM_H
#define PAYFILE_SCAN_BALANCE_FORM_H

// The shape of a balance's text, as the writers take it: the mark, the Asz,
// the separator, the egynl, the line end ("pay.txt:" "4" " " "7" "\n"). Kept
// free of inline functions, like block.h, for the level files.

#include <cstddef>

#include "kernel.h"

namespace payfile_internal {

struct balance_form {
  // Each piece `*_size` bytes at its pointer, which has at least 64 bytes
  // readable past its start (padding past the piece), so that a short piece is
  // copied in one fixed-size move.
  const char *mark;
  std::size_t mark_size;
  const char *separator; // 1 byte or more
  std::size_t separator_size;
  const char *end; // 1 byte or more
  std::size_t end_size;
};

// Writes the text of balances in `form` for the first runs of r[0..n) in groups
// that the level takes at once, as put_balance writes each; returns how many,
// `out` then past their text; 0 for a form the level does not write (a
// separator longer than 1 byte, a line end longer than 2, a mark longer than
// 64). Needs 64 bytes of room past the text. (The type balance_writer,
// declared in kernel.h, is a pointer to such a function; kernel.h declares each
// level's put_balances.)

} // namespace payfile_internal

#endif
