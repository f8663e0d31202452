/*
 * Turns names and texts into a form that can be shown on one line, and turns that form back into
 * the original bytes. The encoders walk the string one character at a time: the UTF-8 helpers give
 * the length of a valid character, which is copied whole, or 0, which makes the caller escape a
 * single byte and go on from the next. Windows and POSIX have escape syntaxes of their own, and
 * each encoder also escapes a literal text that looks like an escape, so that decoding has one
 * answer. No state is kept between calls.
 */
#include "escape.h"

#include <cstdio>

namespace {

void hex(std::string &out, unsigned char c) {
  char b[5];
  std::snprintf(b, sizeof b, "\\x%02X", c);
  out += b;
}

// The length of the valid UTF-8 character of two bytes or more at s[i], or 0:
// not valid UTF-8 (overlong, a surrogate, past U+10FFFF).
size_t utf8_char(const std::string &s, size_t i) {
  // Reads past the end give 0, which is no continuation byte, so a character cut off by the end of
  // the string counts as invalid.
  const auto b = [&](size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  const unsigned c = b(0);
  // Leads C0 and C1 could only begin overlong forms of ASCII, so the range starts at C2.
  if (c >= 0xC2 && c <= 0xDF && cont(1))
    return 2;
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    // After E0 a second byte under A0 is overlong; after ED one from A0 up would be a surrogate,
    // U+D800 to U+DFFF.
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
  // U+0080 to U+009F are the bytes C2 80 to C2 9F; C2 A0 is the first of this lead that passes.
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

bool valid_utf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : utf8_char(s, i);
    if (n == 0)
      return false;
    i += n;
  }
  return true;
}

#ifdef _WIN32

// The code point of the n-byte UTF-8 character at s[i].
unsigned code_point(const std::string &s, size_t i, size_t n) {
  // Indexed by the length n, the payload bits of the lead byte: E2 82 AC has n = 3, so 2, then 2
  // << 6 | 2 = 0x82, then 0x20AC.
  static const unsigned lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  unsigned cp = static_cast<unsigned char>(s[i]) & lead_bits[n];
  for (size_t k = 1; k < n; ++k)
    cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  return cp;
}

// The surrogate that a NUL and its three bytes at s[i] stand for, or 0.
unsigned surrogate_at(const std::string &s, size_t i) {
  if (s[i] != '\0' || i + 3 >= s.size())
    return 0;
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (b(1) != 0xED || b(2) < 0xA0 || b(2) > 0xBF || b(3) < 0x80 || b(3) > 0xBF)
    return 0;
  // ED carries the top four bits, D: the bytes A0 80 give D000 | 20 << 6 | 0 = D800.
  return 0xD000u | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
}

void code(std::string &out, unsigned cp) {
  char b[12];
  std::snprintf(b, sizeof b, "<U+%04X>", cp);
  out += b;
}

void append_utf8(std::string &out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

#endif

} // namespace

std::string shown_text(const std::string &name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    // The name \x41, four characters long, is shown as \x5Cx41; left alone it would read back as
    // the letter A.
    const bool looks_escaped = c == '\\' && i + 1 < name.size() && name[i + 1] == 'x';
    if (c >= 0x20 && c < 0x7F && !looks_escaped) {
      out += name[i++];
    } else if (const size_t n = c >= 0x80 ? printing_char(name, i) : 0; n > 0) {
      out.append(name, i, n);
      i += n;
    } else {
      hex(out, c);
      ++i;
    }
  }
  return out;
}

#ifdef _WIN32

std::string shown_name(const std::string &name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool looks_escaped = c == '<' && i + 1 < name.size() &&
                               (name[i + 1] == 'x' || name.compare(i + 1, 2, "U+") == 0);
    // Tested before the control characters: the leading NUL would otherwise be shown as a
    // character of its own and the three bytes after it as invalid ones.
    if (const unsigned s = surrogate_at(name, i); s != 0) {
      code(out, s);
      i += 4;
    } else if (looks_escaped || (c < 0x20 || c == 0x7F)) {
      code(out, c);
      ++i;
    } else if (c < 0x80) {
      out += name[i++];
    } else if (const size_t n = utf8_char(name, i); n > 0) {
      if (printing_char(name, i) == 0)
        code(out, code_point(name, i, n));
      else
        out.append(name, i, n);
      i += n;
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "<x%02X>", c);
      out += b;
      ++i;
    }
  }
  return out;
}

std::string name_of_shown(const std::string &shown) {
  std::string out;
  out.reserve(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '<' && shown.compare(i + 1, 2, "U+") == 0) {
      unsigned cp = 0;
      size_t k = i + 3;
      // Takes six digits at most, so cp cannot overflow; the test below wants four or more and a
      // closing bracket, else the text stays literal.
      for (; k < shown.size() && k < i + 9 && hex_digit(shown[k]) >= 0; ++k)
        cp = cp * 16 + static_cast<unsigned>(hex_digit(shown[k]));
      if (k < shown.size() && shown[k] == '>' && k - i - 3 >= 4 && cp <= 0x10FFFF) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          out += '\0';
          out += static_cast<char>(0xED);
          out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          append_utf8(out, cp);
        }
        // Moves to the closing bracket, which the loop's increment then passes. Decoded output is
        // not scanned again, so a decoded "<" cannot begin another escape.
        i = k;
        continue;
      }
    }
    if (shown[i] == '<' && i + 4 < shown.size() && shown[i + 1] == 'x' && shown[i + 4] == '>') {
      const int hi = hex_digit(shown[i + 2]), lo = hex_digit(shown[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 4;
        continue;
      }
    }
    out += shown[i];
  }
  return out;
}

#else

std::string shown_name(const std::string &name) { return shown_text(name); }

std::string name_of_shown(const std::string &shown) {
  std::string out;
  out.reserve(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x') {
      const int hi = hex_digit(shown[i + 2]), lo = hex_digit(shown[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // With the loop's increment this skips all four characters: \x5Cx41 gives a backslash,
        // then x41 as it stands.
        i += 3;
        continue;
      }
    }
    out += shown[i];
  }
  return out;
}

#endif

std::string json_name(const std::string &name) {
  return valid_utf8(name) ? name : shown_name(name);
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
