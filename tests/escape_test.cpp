// A name as messages show it, and as JSON holds it.
#include <string>

#include <gtest/gtest.h>

#include "escape.h"

namespace {

TEST(Escape, NamesShowWhatPrintsAndHexTheRest) {
  struct row {
    const char *what;
    std::string name, shown;
  };
  const row rows[] = {
      {"plain", "pay 1.txt", "pay 1.txt"},
      {"quotes and backslashes print", "a\"b\\c", "a\"b\\c"},
      {"controls", "a\nb\rc\x1b[31m\x07\x7f", "a\\x0Ab\\x0Dc\\x1B[31m\\x07\\x7F"},
      {"a NUL", std::string("a\0b", 3), "a\\x00b"},
      {"valid UTF-8 of 2, 3 and 4 bytes", "\xc5\x91\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc5\x91\xe2\x82\xac\xf0\x9f\x98\x80"},
      // C1 controls (U+0080 to U+009F) drive terminals too.
      {"C1 control",
       "\xc2\x9b"
       "31m",
       "\\xC2\\x9B31m"},
      {"first printing after C1", "\xc2\xa0", "\xc2\xa0"},
      {"overlong", "\xc0\xaf\xe0\x80\xaf", "\\xC0\\xAF\\xE0\\x80\\xAF"},
      {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"cut short at the end", "a\xe2\x82", "a\\xE2\\x82"},
      {"a lone continuation byte", "\x80z", "\\x80z"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(shown_name(r.name), r.shown);
  }
}

TEST(Escape, JsonStrings) {
  std::string out = "x";
  append_json(out, "a\"b\\c\x01\x1f\x7f\xc5\x91");
  EXPECT_EQ(out, "x\"a\\\"b\\\\c\\u0001\\u001F\\u007F\xc5\x91\"");
}

} // namespace
