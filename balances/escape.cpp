/*
 * Passes file names through byte by byte, keeping what can be printed and spelling out the rest.
 * One UTF-8 check gives the length of the character at an index, and the escaping functions copy
 * that many bytes whole; where it gives 0, shown_name escapes a single byte and tries again at the
 * next. json_name uses the same check to choose between the plain and the escaped form, and
 * append_json then quotes the result.
 */
#include "escape.h"

#include <cstdio>

namespace {

// The buffer fits exactly: backslash, x, two digits and the terminating null.
void hex(std::string &out, unsigned char c) {
  char b[5];
  std::snprintf(b, sizeof b, "\\x%02X", c);
  out += b;
}

// The length of the valid UTF-8 character of two bytes or more at s[i], or 0:
// not valid UTF-8 (overlong, a surrogate, past U+10FFFF).
size_t utf8_char(const std::string &s, size_t i) {
  // Past the end this reads as 0, which is no continuation byte, so a character cut short fails
  // without bounds checks below.
  const auto b = [&](size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  const unsigned c = b(0);
  if (c >= 0xC2 && c <= 0xDF && cont(1))
    return 2;
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    // The second byte settles what the lead byte leaves open: E0 9F BF would be an overlong
    // U+07FF, ED A0 80 the surrogate U+D800.
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))
      return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90))
      return 0;
    return 4;
  }
  return 0;
}

// The length of the UTF-8 character at s[i] that prints, or 0: not valid UTF-8,
// or a C1 control (U+0080 to U+009F).
size_t printing_char(const std::string &s, size_t i) {
  if (static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
      static_cast<unsigned char>(s[i + 1]) < 0xA0)
    return 0;
  return utf8_char(s, i);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

} // namespace

std::string shown_name(const std::string &name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool looks_escaped = c == '\\' && i + 1 < name.size() && name[i + 1] == 'x';
    if (c >= 0x20 && c < 0x7F && !looks_escaped) {
      out += name[i++];
    } else if (const size_t n = c >= 0x80 ? printing_char(name, i) : 0; n > 0) {
      out.append(name, i, n);
      i += n;
    } else {
      // One byte only, so a good character after a broken one survives: E2 41 becomes \xE2A.
      hex(out, c);
      ++i;
    }
  }
  return out;
}

std::string name_of_shown(const std::string &shown) {
  std::string out;
  out.reserve(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    // A "\x" without two hex digits after it is copied as it stands.
    if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x') {
      const int hi = hex_digit(shown[i + 2]), lo = hex_digit(shown[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
        continue;
      }
    }
    out += shown[i];
  }
  return out;
}

std::string json_name(const std::string &name) {
  bool as_is = name.find("\\x") == std::string::npos;
  for (size_t i = 0; as_is && i < name.size();) {
    const size_t n = static_cast<unsigned char>(name[i]) < 0x80 ? 1 : utf8_char(name, i);
    as_is = n > 0;
    // When n is 0 the index stays put, but as_is is now false and ends the loop.
    i += n;
  }
  return as_is ? name : shown_name(name);
}

void append_json(std::string &out, const std::string &s) {
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char b[7];
      std::snprintf(b, sizeof b, "\\u%04X", c);
      out += b;
    } else {
      out += ch;
    }
  }
  out += '"';
}
