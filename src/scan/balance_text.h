#ifndef PAYFILE_SCAN_BALANCE_TEXT_H
#define PAYFILE_SCAN_BALANCE_TEXT_H

// The text of a balance, "asz egynl\n": the two numbers in decimal, a blank
// between them and an LF after, as the balances tool prints it and
// egyenlegek_text hands it out.

#include <cstddef>
#include <cstdint>

#include "decimal.h"

namespace payfile_internal {

// Bytes of room that put_balance needs at q.
constexpr std::size_t balance_room = 2 * (11 + decimal::slack) + 2;

// Writes the text of the balance (asz, egynl) at q; returns its end.
inline char *put_balance(char *q, std::int32_t asz, std::int32_t egynl) {
  q = decimal::put(q, asz);
  *q++ = ' ';
  q = decimal::put(q, egynl);
  *q++ = '\n';
  return q;
}

} // namespace payfile_internal

#endif
