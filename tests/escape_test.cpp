// A name as messages show it, and as JSON holds it.
#include <iterator>
#include <random>
#include <string>
#include <vector>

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
      // A backslash that an x follows would read as an escape.
      {"the text of an escape", "n\\x0Al", "n\\x5Cx0Al"},
      {"a backslash before x at the end", "a\\x", "a\\x5Cx"},
      {"before a capital X", "a\\X0A", "a\\X0A"},
      {"a Windows path", "C:\\data\\pay.txt", "C:\\data\\pay.txt"},
      {"backslashes in a row", "\\\\x", "\\\\x5Cx"},
      {"before a byte shown escaped", "a\\\n", "a\\\\x0A"},
      {"at the end", "a\\", "a\\"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(shown_name(r.name), r.shown);
  }
}

// Names that would be shown alike if the escape were not escaped.
const std::string tricky[] = {
    "n\\x0Al",     "n\nl",     "n\\x5Cx0Al", "n\\\nl",  "n\xffl", "n\\xFFl",
    "n\\xffl",     "\\x",      "\\",         "\\\\x41", "\\\\",   "a\\xZZ",
    "\xc3\xa9\\x", "\xc2\x9b", "\\xC2\\x9B", "<stdin>", "",
};

// Names of any bytes, a deterministic draw weighted to what escapes use.
std::vector<std::string> drawn() {
  const std::string alphabet = "\\\\xx0A5CFf\n\x1b\x7f\x80\xc2\x9b\xa0\xc3\xa9\xed\xff a";
  std::vector<std::string> names(std::begin(tricky), std::end(tricky));
  std::mt19937 random(24);
  for (int i = 0; i < 20000; ++i) {
    std::string name(random() % 9, ' ');
    for (char &c : name)
      c = alphabet[random() % alphabet.size()];
    names.push_back(name);
  }
  return names;
}

// Every shown name stands for one name, in messages and in JSON alike: the
// escape is undone by reading each \xNN as the byte NN.
TEST(Escape, EveryShownNameGivesBackItsName) {
  for (const std::string &name : drawn()) {
    SCOPED_TRACE(testing::PrintToString(name));
    const std::string shown = shown_name(name);
    ASSERT_EQ(name_of_shown(shown), name) << shown;
    ASSERT_EQ(name_of_shown(json_name(name)), name) << json_name(name);
    for (const char c : shown)
      ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << shown;
  }
}

TEST(Escape, JsonNamesAreThemselvesWhenTheyCanBe) {
  struct row {
    const char *what;
    std::string name, json;
  };
  const row rows[] = {
      {"plain", "pay 1.txt", "pay 1.txt"},
      {"controls, which JSON escapes", "a\nb\x1b", "a\nb\x1b"},
      {"a C1 control is valid UTF-8", "\xc2\x9b", "\xc2\x9b"},
      {"a backslash", "C:\\data\\pay.txt", "C:\\data\\pay.txt"},
      // The others as messages show them, so they never meet a name as itself.
      {"not UTF-8", "n\xffl\n", "n\\xFFl\\x0A"},
      {"the text of an escape", "n\\xFFl", "n\\x5CxFFl"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(json_name(r.name), r.json);
  }
}

TEST(Escape, JsonStrings) {
  std::string out = "x";
  append_json(out, "a\"b\\c\x01\x1f\x7f\xc5\x91");
  EXPECT_EQ(out, "x\"a\\\"b\\\\c\\u0001\\u001F\\u007F\xc5\x91\"");
}

} // namespace
