#ifndef PAYFILE_SCAN_BALANCE_TEXT_H
#define PAYFILE_SCAN_BALANCE_TEXT_H

// The text of a balance in a form (balance_form.h): its mark, the two numbers
// in decimal with the separator between them, and the line end; "asz egynl\n"
// by default, as the balances tool prints it and egyenlegek_text hands it out.
// The vector levels' writers write the same text.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "balance_form.h"
#include "decimal.h"

namespace payfile_internal {

// Bytes of room that put_balance needs at q for a form without its pieces, and
// the most it writes past its text.
constexpr std::size_t balance_room = 11 + 20 + 2 * decimal::slack + 64;

// Bytes of room that put_balance needs at q for `f`.
inline std::size_t room_of(const balance_form &f) {
  return balance_room + f.mark_size + f.separator_size + f.end_size;
}

// Copies a piece of a form (64 bytes readable at p) to q; returns its end.
inline char *put_piece(char *q, const char *p, std::size_t n) {
  if (n <= 16)
    std::memcpy(q, p, 16);
  else if (n <= 64)
    std::memcpy(q, p, 64);
  else
    std::memcpy(q, p, n);
  return q + n;
}

// Writes the text of the balance (asz, egynl) in `f` at q; returns its end.
inline char *put_balance(char *q, const balance_form &f, std::int32_t asz, std::int32_t egynl) {
  if (f.mark_size > 0)
    q = put_piece(q, f.mark, f.mark_size);
  q = decimal::put(q, asz);
  q = put_piece(q, f.separator, f.separator_size);
  q = decimal::put(q, egynl);
  return put_piece(q, f.end, f.end_size);
}

// The same with an exact sum, which may lie outside the int range.
inline char *put_balance(char *q, const balance_form &f, std::int32_t asz, std::int64_t egynl) {
  if (egynl >= INT32_MIN && egynl <= INT32_MAX)
    return put_balance(q, f, asz, static_cast<std::int32_t>(egynl));
  if (f.mark_size > 0)
    q = put_piece(q, f.mark, f.mark_size);
  q = decimal::put(q, asz);
  q = put_piece(q, f.separator, f.separator_size);
  q = std::to_chars(q, q + 20, egynl).ptr;
  return put_piece(q, f.end, f.end_size);
}

// The pieces of "asz egynl\n", padded as a form's are.
inline constexpr char no_piece[64] = {};
inline constexpr char blank_piece[64] = {' '};
inline constexpr char lf_piece[64] = {'\n'};
inline constexpr balance_form plain{no_piece, 0, blank_piece, 1, lf_piece, 1};

// A form and the padded room its pieces point into, made from the pieces.
// Allocates; throws std::bad_alloc.
class form_text {
public:
  form_text(const char *mark, std::size_t mark_size, const char *separator,
            std::size_t separator_size, const char *end, std::size_t end_size)
      : room(new char[mark_size + separator_size + end_size + std::size_t(3) * 64]()) {
    char *p = room.get();
    const auto piece = [&p](const char *s, std::size_t n) {
      if (n > 0)
        std::memcpy(p, s, n);
      const char *at = p;
      p += n + 64;
      return at;
    };
    f = {piece(mark, mark_size), mark_size, piece(separator, separator_size), separator_size,
         piece(end, end_size),   end_size};
  }
  const balance_form &form() const { return f; }

private:
  std::unique_ptr<char[]> room;
  balance_form f{};
};

} // namespace payfile_internal

#endif
