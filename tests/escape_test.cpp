// A name as messages show it, and as JSON and CSV hold it.
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "escape.h"

namespace {

using namespace std::string_literals;

#ifdef _WIN32
constexpr bool windows = true;
#else
constexpr bool windows = false;
#endif

// POSIX shows every byte that could drive a terminal or forge a line as \xNN;
// Windows shows a name as Windows does, only what cannot be shown as <U+XXXX>.
TEST(Escape, NamesAreShownByTheirSystemsRules) {
  struct row {
    const char *what;
    std::string name, posix, win;
  };
  const row rows[] = {
      {"plain", "pay 1.txt", "pay 1.txt", "pay 1.txt"},
      {"quotes and backslashes print", "a\"b\\c", "a\"b\\c", "a\"b\\c"},
      {"controls", "a\nb\rc\x1b[31m\x07\x7f", "a\\x0Ab\\x0Dc\\x1B[31m\\x07\\x7F",
       "a<U+000A>b<U+000D>c<U+001B>[31m<U+0007><U+007F>"},
      {"a NUL", "a\0b"s, "a\\x00b", "a<U+0000>b"},
      {"valid UTF-8 of 2, 3 and 4 bytes", "\xc5\x91\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc5\x91\xe2\x82\xac\xf0\x9f\x98\x80", "\xc5\x91\xe2\x82\xac\xf0\x9f\x98\x80"},
      // C1 controls (U+0080 to U+009F) drive terminals too.
      {"C1 control",
       "\xc2\x9b"
       "31m",
       "\\xC2\\x9B31m", "<U+009B>31m"},
      {"first printing after C1", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
      {"overlong", "\xc0\xaf\xe0\x80\xaf", "\\xC0\\xAF\\xE0\\x80\\xAF",
       "<xC0><xAF><xE0><x80><xAF>"},
      {"a surrogate's bytes", "\xed\xa0\x80", "\\xED\\xA0\\x80", "<xED><xA0><x80>"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "<xF4><x90><x80><x80>"},
      {"cut short at the end", "a\xe2\x82", "a\\xE2\\x82", "a<xE2><x82>"},
      {"a lone continuation byte", "\x80z", "\\x80z", "<x80>z"},
      // An unpaired surrogate of a Windows name, as the arguments give it.
      {"an unpaired high surrogate",
       "a\0\xed\xa0\xbd"
       "b"s,
       "a\\x00\\xED\\xA0\\xBDb", "a<U+D83D>b"},
      {"an unpaired low surrogate", "\0\xed\xb8\x80"s, "\\x00\\xED\\xB8\\x80", "<U+DE00>"},
      // What reads as an escape is escaped itself.
      {"the text of an escape", "n\\x0Al", "n\\x5Cx0Al", "n\\x0Al"},
      {"a backslash before x at the end", "a\\x", "a\\x5Cx", "a\\x"},
      {"before a capital X", "a\\X0A", "a\\X0A", "a\\X0A"},
      {"a Windows path", "C:\\data\\pay.txt", "C:\\data\\pay.txt", "C:\\data\\pay.txt"},
      {"folders that start with x", "Z:\\data\\xml\\x64\\nincs.txt",
       "Z:\\data\\x5Cxml\\x5Cx64\\nincs.txt", "Z:\\data\\xml\\x64\\nincs.txt"},
      {"backslashes in a row", "\\\\x", "\\\\x5Cx", "\\\\x"},
      {"before a byte shown escaped", "a\\\n", "a\\\\x0A", "a\\<U+000A>"},
      {"at the end", "a\\", "a\\", "a\\"},
      {"the text of a Windows escape", "<U+0041><x41>", "<U+0041><x41>",
       "<U+003C>U+0041><U+003C>x41>"},
      {"other angle brackets", "<stdin> <a>", "<stdin> <a>", "<stdin> <a>"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(shown_name(r.name), windows ? r.win : r.posix);
  }
}

// Names that would be shown alike if the escape were not escaped.
const std::string tricky[] = {
    "n\\x0Al",     "n\nl",     "n\\x5Cx0Al",  "n\\\nl",   "n\xffl",
    "n\\xFFl",     "n\\xffl",  "\\x",         "\\",       "\\\\x41",
    "\\\\",        "a\\xZZ",   "\xc3\xa9\\x", "\xc2\x9b", "\\xC2\\x9B",
    "<stdin>",     "",         "<U+D800>",    "<xFF>",    "\0\xed\xa0\x80"s,
    "\0\xed\xa0"s, "<U+0000>", "<U+10FFFF>",  "<U+12>",
};

// Names of any bytes, a deterministic draw weighted to what escapes use.
std::vector<std::string> drawn() {
  const std::string alphabet =
      "\\\\xx0A5CFf\n\x1b\x7f\x80\xc2\x9b\xa0\xc3\xa9\xed\xff a<<U+>D8"s + std::string(1, '\0');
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

bool valid_utf8(const std::string &s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
      continue;
    const size_t n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    if (c < 0xC2 || c > 0xF4)
      return false;
    for (size_t k = 1; k <= n; ++k)
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
        return false;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && b1 < 0xA0) || (c == 0xED && b1 >= 0xA0) || (c == 0xF0 && b1 < 0x90) ||
        (c == 0xF4 && b1 >= 0x90))
      return false;
    i += n;
  }
  return true;
}

// Every shown name stands for one name: the escape is undone by name_of_shown.
// JSON and CSV hold a valid UTF-8 name as itself, any other as shown.
TEST(Escape, EveryShownNameGivesBackItsName) {
  for (const std::string &name : drawn()) {
    SCOPED_TRACE(testing::PrintToString(name));
    const std::string shown = shown_name(name);
    ASSERT_EQ(name_of_shown(shown), name) << shown;
    if (valid_utf8(name))
      ASSERT_EQ(json_name(name), name);
    else
      ASSERT_EQ(json_name(name), shown);
    for (const char c : shown)
      ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << shown;
  }
}

TEST(Escape, JsonNamesAreThemselvesWhenTheyCanBe) {
  struct row {
    const char *what;
    std::string name, posix, win;
  };
  const row rows[] = {
      {"plain", "pay 1.txt", "pay 1.txt", "pay 1.txt"},
      {"controls, which JSON escapes", "a\nb\x1b", "a\nb\x1b", "a\nb\x1b"},
      {"a C1 control is valid UTF-8", "\xc2\x9b", "\xc2\x9b", "\xc2\x9b"},
      {"a backslash", "C:\\data\\pay.txt", "C:\\data\\pay.txt", "C:\\data\\pay.txt"},
      {"folders that start with x", "Z:\\data\\xml\\nincs.txt", "Z:\\data\\xml\\nincs.txt",
       "Z:\\data\\xml\\nincs.txt"},
      {"the text of an escape", "n\\xFFl", "n\\xFFl", "n\\xFFl"},
      // The others as messages show them.
      {"not UTF-8", "n\xffl\n", "n\\xFFl\\x0A", "n<xFF>l<U+000A>"},
      {"an unpaired surrogate", "a\0\xed\xa0\xbd"s, "a\\x00\\xED\\xA0\\xBD", "a<U+D83D>"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(json_name(r.name), windows ? r.win : r.posix);
  }
}

TEST(Escape, JsonStrings) {
  std::string out = "x";
  append_json(out, "a\"b\\c\x01\x1f\x7f\xc5\x91");
  EXPECT_EQ(out, "x\"a\\\"b\\\\c\\u0001\\u001F\\u007F\xc5\x91\"");
}

} // namespace
