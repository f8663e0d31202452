// File names reach their own files. A UTF-8 name opens the file of exactly its
// characters; on Windows an ANSI name opens the file its code page spells; a name
// that is not there opens nothing, though a file whose name an 8-bit code page
// folds it to (o for ő) lies beside it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <infile.h>
#include <payfile/input.h>

#include "named_files.h"
#include "records.h"

namespace {

struct named {
  const char *what;
  std::string name;
  std::string bytes;
  std::string record; // the first read, as records.h shows it
};

// Files side by side whose names an 8-bit code page folds together or cannot
// spell at all, each with its own record.
const named files[] = {
    // letters and the letters a code page folds them to
    {"o", "o.txt", "1 1 10\n", "norm 1 1 [10]"},
    {"o with double acute (U+0151)", "\xC5\x91.txt", "2 1 20\n", "norm 2 1 [20]"},
    {"u", "u.txt", "3 1 30\n", "norm 3 1 [30]"},
    {"u with double acute (U+0171)", "\xC5\xB1.txt", "4 1 40\n", "norm 4 1 [40]"},
    {"oo", "oo.txt", "5 1 50\n", "norm 5 1 [50]"},
    // characters outside every 8-bit code page
    {"a CJK ideograph (U+4E2D)", "\xE4\xB8\xAD.txt", "6 1 60\n", "norm 6 1 [60]"},
    {"beyond the BMP: a surrogate pair in UTF-16 (U+1F600)", "\xF0\x9F\x98\x80.txt", "7 1 70\n",
     "norm 7 1 [70]"},
    {"all of them in one name", "o\xC5\x91\xE4\xB8\xAD\xF0\x9F\x98\x80u.txt", "8 1 80\n",
     "norm 8 1 [80]"},
};

class Names : public testing::Test {
protected:
  void SetUp() override {
    for (const named &f : files)
      d.file(f.name, f.bytes);
    // Only a file system that keeps these names apart can tell a mapped name.
    for (const named &f : files)
      ASSERT_EQ(d.bytes(f.name), f.bytes) << f.what << ": the file system merges the names";
  }
  named_dir d;
};

// The first read of the file opened by `name` through infile::Nyit.
std::string first_record(const std::string &name) {
  // Nyit ends the process when the name does not open; told here instead.
  if (const int e = payfile::input().open(name); e != 0)
    return "no file: " + std::string(std::strerror(e));
  infile x;
  x.Nyit(name);
  befizetes r = sentinel();
  Statusz s = abnorm;
  x.Read(s, r);
  return show(s, r);
}

// The error number of opening `name`, 0 when it opened.
int open_error(const std::string &name) {
  payfile::input in;
  const int e = in.open(name);
  EXPECT_EQ(in.is_open(), e == 0);
  return e;
}

// --- names in UTF-8 -------------------------------------------------------------

TEST_F(Names, EveryUtf8NameOpensItsOwnFile) {
  for (const named &f : files) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(first_record(d.path(f.name)), f.record);
  }
}

TEST_F(Names, AUtf8NameThatIsNotThereOpensNothing) {
  const named missing[] = {
      {"o with diaeresis (U+00F6), beside o", "\xC3\xB6.txt", "", ""},
      {"two o with double acute, beside oo", "\xC5\x91\xC5\x91.txt", "", ""},
      {"o with double acute without the extension", "\xC5\x91", "", ""},
      {"the CJK ideograph twice", "\xE4\xB8\xAD\xE4\xB8\xAD.txt", "", ""},
      {"the emoji after the one there (U+1F601)", "\xF0\x9F\x98\x81.txt", "", ""},
  };
  for (const named &m : missing) {
    SCOPED_TRACE(m.what);
    EXPECT_EQ(open_error(d.path(m.name)), ENOENT);
  }
}

// Bytes that a lenient decoder takes for a character beside which its file lies.
TEST_F(Names, BytesThatAreNotUtf8AreNotReadAsUtf8) {
  const named bad[] = {
      {"o in two bytes (overlong), beside o", "\xC1\xAF.txt", "", ""},
      {"o in three bytes (overlong), beside o", "\xE0\x81\xAF.txt", "", ""},
      {"U+1F600 as two encoded surrogates, beside it", "\xED\xA0\xBD\xED\xB8\x80.txt", "", ""},
      {"o with double acute cut after its first byte", "\xC5.txt", "", ""},
      {"the CJK ideograph cut after two bytes", "\xE4\xB8.txt", "", ""},
  };
  for (const named &b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(open_error(d.path_of_bytes(b.name)), ENOENT);
  }
}

TEST_F(Names, ADirectoryIsNoFile) {
  d.dir("dir");
  d.dir("\xC5\x91\xE4\xB8\xAD");
  EXPECT_EQ(open_error(d.path("dir")), EISDIR);
  EXPECT_EQ(open_error(d.path("\xC5\x91\xE4\xB8\xAD")), EISDIR);
}

// --- names in the ANSI code page (Windows) -------------------------------------

#ifdef _WIN32

// `w` in code page `cp`, when every character is in it and the bytes give back
// `w` exactly: no best fit, no default character.
bool encode(UINT cp, const std::wstring &w, std::string &out) {
  const int len = static_cast<int>(w.size());
  BOOL lossy = FALSE;
  const int n =
      WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w.data(), len, nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy)
    return false;
  out.assign(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w.data(), len, &out[0], n, nullptr, &lossy) !=
          n ||
      lossy)
    return false;
  const int m = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, out.data(), n, nullptr, 0);
  std::wstring back(m > 0 ? static_cast<size_t>(m) : 0, L'\0');
  return m > 0 && MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, out.data(), n, &back[0], m) == m &&
         back == w;
}

// `s` read in code page `cp`; empty when it is not text of that code page.
std::wstring decode(UINT cp, const std::string &s) {
  const int len = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, s.data(), len, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
  if (n <= 0 || MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, s.data(), len, &w[0], n) != n)
    return {};
  return w;
}

bool is_utf8(const std::string &s) { return !decode(CP_UTF8, s).empty(); }

// What code page `cp` folds `w` to: its best fit, read back; empty when the
// result is not text of the code page.
std::wstring fold(UINT cp, const std::wstring &w) {
  const int len = static_cast<int>(w.size());
  const int n = WideCharToMultiByte(cp, 0, w.data(), len, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n <= 0 || WideCharToMultiByte(cp, 0, w.data(), len, &s[0], n, nullptr, nullptr) != n)
    return {};
  return decode(cp, s);
}

std::string hex(unsigned c) {
  char b[16];
  std::snprintf(b, sizeof b, "U+%04X", c);
  return b;
}

// Letters of many scripts: every ANSI code page has some of them and lacks others.
const wchar_t letters[] = {0x00E9, 0x0151, 0x0436, 0x03B1, 0x05D0, 0x0627,
                           0x0E01, 0x011F, 0x3042, 0x4E2D, 0xAC00};

// A letter of the ANSI code page, not ASCII, and the ANSI bytes of `d`'s path of
// that letter followed by `tail`, which must not read as UTF-8 (the library would
// take them for UTF-8 first). False when the code page has none such.
bool ansi_letter(const named_dir &d, const std::string &tail, wchar_t &letter, std::string &bytes) {
  for (wchar_t c : letters)
    if (encode(CP_ACP, d.wide_path(to_utf8(std::wstring(1, c)) + tail), bytes) && !is_utf8(bytes)) {
      letter = c;
      return true;
    }
  return false;
}

TEST_F(Names, AnAnsiNameOpensTheFileItsCodePageSpells) {
  wchar_t c = 0;
  std::string name, dir;
  if (!ansi_letter(d, ".txt", c, name) || !ansi_letter(d, "-dir", c, dir))
    GTEST_SKIP() << "no letter beyond ASCII that code page " << GetACP()
                 << " spells apart from UTF-8";
  SCOPED_TRACE(hex(c) + " in code page " + std::to_string(GetACP()));
  const std::string letter = to_utf8(std::wstring(1, c));
  d.file(letter + ".txt", "9 1 90\n");
  d.dir(letter + "-dir");
  EXPECT_EQ(first_record(name), "norm 9 1 [90]");
  EXPECT_EQ(open_error(dir), EISDIR);
}

// A name of a character the ANSI code page lacks, in the bytes of a code page that
// has it. Those bytes spell another name in the ANSI code page, which is not there,
// so nothing opens: neither the file of the character meant nor the one a code page
// folds it to.
TEST_F(Names, AnAnsiNameForACharacterTheCodePageLacksOpensNothing) {
  struct foreign {
    wchar_t c;
    UINT cp;
  };
  const foreign cases[] = {{0x0151, 1250}, {0x0436, 1251}, {0x03B1, 1253},
                           {0x00E9, 1252}, {0x4E2D, 936},  {0x3042, 932}};
  bool tried = false;
  for (const foreign &f : cases) {
    std::string lacking, bytes;
    const std::wstring path = d.wide_path(to_utf8(std::wstring(1, f.c)) + "-lacks.txt");
    if (!IsValidCodePage(f.cp) || encode(CP_ACP, path, lacking) || !encode(f.cp, path, bytes) ||
        is_utf8(bytes))
      continue;
    // The ANSI reading of the bytes, and what the ANSI code page folds the
    // character to; the latter is made as a file beside the one meant.
    const std::wstring ansi = decode(CP_ACP, bytes);
    const std::wstring folded = fold(CP_ACP, path);
    if (ansi == path || (!ansi.empty() && ansi == folded))
      continue;
    SCOPED_TRACE(hex(f.c) + " in code page " + std::to_string(f.cp) + ", ANSI code page " +
                 std::to_string(GetACP()));
    tried = true;
    d.file(to_utf8(std::wstring(1, f.c)) + "-lacks.txt", "10 1 100\n");
    if (!folded.empty() && folded.find(L'?') == std::wstring::npos) {
      std::FILE *g = _wfopen(folded.c_str(), L"wb");
      ASSERT_NE(g, nullptr);
      std::fputs("11 1 110\n", g);
      std::fclose(g);
    }
    EXPECT_EQ(open_error(bytes), ENOENT);
  }
  if (!tried)
    GTEST_SKIP() << "code page " << GetACP() << " has every character tried";
}

// The ANSI code page reads the name whatever code page the file functions were
// set to: after SetFileApisToOEM the C runtime's narrow open may read the bytes in
// the OEM code page and open another file.
TEST_F(Names, AnAnsiNameIsReadInTheAnsiCodePageAfterSetFileApisToOEM) {
  if (GetOEMCP() == GetACP())
    GTEST_SKIP() << "the OEM and ANSI code pages are the same";
  for (wchar_t c : letters) {
    std::string bytes;
    const std::string letter = to_utf8(std::wstring(1, c));
    if (!encode(CP_ACP, d.wide_path(letter + "-oem.txt"), bytes) || is_utf8(bytes))
      continue;
    const std::wstring oem = decode(CP_OEMCP, bytes);
    if (oem.empty() || oem == d.wide_path(letter + "-oem.txt"))
      continue;
    SCOPED_TRACE(hex(c) + ", ANSI " + std::to_string(GetACP()) + ", OEM " +
                 std::to_string(GetOEMCP()));
    d.file(letter + "-oem.txt", "12 1 120\n");
    std::FILE *g = _wfopen(oem.c_str(), L"wb");
    if (g != nullptr) { // the OEM reading may not be a valid name
      std::fputs("13 1 130\n", g);
      std::fclose(g);
    }
    struct back_to_ansi {
      ~back_to_ansi() { SetFileApisToANSI(); }
    } restore;
    SetFileApisToOEM();
    EXPECT_EQ(first_record(bytes), "norm 12 1 [120]");
    return;
  }
  GTEST_SKIP() << "no letter whose ANSI bytes the OEM code page reads otherwise";
}

#endif

} // namespace
