#ifndef PAYFILE_SCAN_TAKINGS_H
#define PAYFILE_SCAN_TAKINGS_H

// The general scanner: integers taken from one line as `>>` into an int takes
// them from a string stream holding the line, in the classic locale, for every
// line that a kernel does not take. The line's bytes come in one segment or in
// many (a line longer than the reader's buffer), so nothing of a line needs to
// be held; what the findings need of it is gathered on the way. Internal to the
// library; compiled for the baseline instruction set only.

#include <climits>
#include <cstdint>

#include "numbers.h"

namespace payfile_internal {

// What the findings of a line need of its bytes. Offsets count from 0.
struct line_facts {
  static constexpr unsigned shown = 24; // bytes of text that a finding shows
  std::uint64_t bytes = 0;              // of the line, its line end not counted
  unsigned char head[16];               // the line's first bytes, for a file's start
  unsigned head_n = 0;
  std::uint64_t crs = 0;      // CRs in the line
  std::uint64_t first_cr = 0; // and the offset of the first
  std::uint64_t last_cr = 0;  // and of the last
  std::uint64_t at = 0;       // where the takings stopped (see takings::why)
  // From `at`: the number out of range, or the text that is not a number; up to
  // shown + 1 bytes, the last only telling that more follow.
  char text[shown + 1];
  unsigned text_n = 0;
  std::uint64_t number_bytes = 0; // the number out of range: its length
};

// The takings of one line: feed() its bytes in order, then done(). The first
// two takings give asz and ho, stored whether or not they succeed (a failed
// taking leaves the scratch integer, which starts at 0, or sets it to 0 or to
// the clamped value); every later successful taking is an amount, handed to
// `amount(int)`. After the first failed taking nothing more is taken.
class takings {
public:
  int asz = 0;
  int ho = 0;
  int tmp = 0;           // the scratch integer
  unsigned taken = 0;    // successful takings
  stop why = stop::none; // how the first failed taking failed, after done()
  line_facts facts;

  template <class F> void feed(const char *p, const char *e, F &&amount) {
    for (; p < e; ++p) {
      const char c = *p;
      note(c);
      step(c, amount);
      ++facts.bytes;
    }
  }

  template <class F> void done(F &&amount) {
    if (st == in_digits)
      number(amount);
    else if (st == after_sign)
      fail(stop::not_a_number, 0);
    st = gap;
    if (why == stop::none) {
      why = stop::blank;
      facts.at = facts.bytes;
      failed(tmp);
    }
  }

private:
  enum state : unsigned char { gap, after_sign, in_digits };

  void note(char c) {
    if (facts.head_n < sizeof facts.head)
      facts.head[facts.head_n++] = static_cast<unsigned char>(c);
    if (c == '\r') {
      if (facts.crs++ == 0)
        facts.first_cr = facts.bytes;
      facts.last_cr = facts.bytes;
    }
    // The text after a failed taking, up to the bytes a finding shows.
    if (capture && facts.text_n < line_facts::shown + 1)
      facts.text[facts.text_n++] = c;
  }

  template <class F> void step(char c, F &&amount) {
    const unsigned char k = kind(&c);
    switch (st) {
    case in_digits:
      if (k == digit) {
        keep(c);
        if (v < cap)
          v = v * 10 + static_cast<unsigned>(c - '0');
        return;
      }
      number(amount);
      st = gap;
      break; // the byte after the digits starts the next taking
    case after_sign:
      if (k == digit) {
        keep(c);
        v = static_cast<unsigned>(c - '0');
        st = in_digits;
        return;
      }
      keep(c);
      st = gap;
      fail(stop::not_a_number, 0);
      return;
    case gap:
      break;
    }
    if (why != stop::none || k == space)
      return;
    start = facts.bytes;
    kept = 0;
    token_bytes = 0;
    keep(c);
    if (k == digit) {
      v = static_cast<unsigned>(c - '0');
      neg = false;
      st = in_digits;
    } else if (c == '-' || c == '+') {
      neg = c == '-';
      st = after_sign;
    } else {
      fail(stop::not_a_number, 0);
    }
  }

  // The bytes of the number being taken, which a finding shows when it fails.
  void keep(char c) {
    if (kept < line_facts::shown + 1)
      token[kept++] = c;
    ++token_bytes;
  }

  template <class F> void number(F &&amount) {
    if (neg ? v > uint64_t(INT_MAX) + 1 : v > uint64_t(INT_MAX)) {
      fail(stop::out_of_range, neg ? INT_MIN : INT_MAX);
      facts.number_bytes = token_bytes;
      capture = false; // the finding shows the number, not what follows it
      return;
    }
    tmp = neg ? static_cast<int>(-static_cast<int64_t>(v)) : static_cast<int>(v);
    if (++taken == 1)
      asz = tmp;
    else if (taken == 2)
      ho = tmp;
    else
      amount(tmp);
  }

  // The taking that started at `start` failed, the scratch set to `value`.
  void fail(stop reason, int value) {
    why = reason;
    tmp = value;
    facts.at = start;
    const unsigned n = kept < line_facts::shown + 1 ? kept : line_facts::shown + 1;
    for (unsigned i = 0; i < n; ++i)
      facts.text[i] = token[i];
    facts.text_n = n;
    // A byte that starts no number is already among them; the rest comes.
    capture = true;
    failed(value);
  }

  // The first failed taking stores the scratch into what is not yet taken.
  void failed(int value) {
    if (taken == 0)
      asz = ho = value;
    else if (taken == 1)
      ho = value;
  }

  // Digits beyond the int range saturate well above it.
  static constexpr uint64_t cap = uint64_t(1) << 40;
  state st = gap;
  bool neg = false;
  bool capture = false;
  uint64_t v = 0;
  uint64_t start = 0; // where the taking in progress started
  char token[line_facts::shown + 1];
  unsigned kept = 0; // saturates: only the first bytes are shown
  uint64_t token_bytes = 0;
};

} // namespace payfile_internal

#endif
