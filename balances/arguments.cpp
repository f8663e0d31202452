#include "arguments.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <new>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }

} // namespace

std::vector<std::wstring> split_command_line(const std::wstring &line) {
  std::vector<std::wstring> args;
  const size_t n = line.size();
  if (n == 0)
    return args;
  size_t i = 0;
  if (line[0] == L'"') {
    const size_t close = line.find(L'"', 1);
    args.push_back(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
    i = close == std::wstring::npos ? n : close + 1;
  } else {
    while (i < n && !blank(line[i]))
      ++i;
    args.push_back(line.substr(0, i));
  }
  for (;;) {
    while (i < n && blank(line[i]))
      ++i;
    if (i == n)
      return args;
    std::wstring arg;
    bool quoted = false;
    size_t slashes = 0;
    for (; i < n && (quoted || !blank(line[i])); ++i) {
      const wchar_t c = line[i];
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      if (c != L'"') {
        arg.append(slashes, L'\\');
        slashes = 0;
        arg += c;
        continue;
      }
      arg.append(slashes / 2, L'\\');
      if (slashes % 2 == 1) {
        arg += L'"';
      } else if (quoted && i + 1 < n && line[i + 1] == L'"') {
        arg += L'"';
        quoted = false;
        ++i;
      } else {
        quoted = !quoted;
      }
      slashes = 0;
    }
    arg.append(slashes, L'\\');
    args.push_back(std::move(arg));
  }
}

#ifdef _WIN32

namespace {

bool high(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool low(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends the UTF-8 form of n units that hold no unpaired surrogate, which
// WideCharToMultiByte would turn into U+FFFD, the name of another file.
void append(std::string &out, const wchar_t *p, size_t n) {
  if (n == 0)
    return;
  if (n > INT_MAX / 4)
    throw std::bad_alloc();
  const int len = static_cast<int>(n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, p, len, nullptr, 0, nullptr, nullptr);
  if (m <= 0)
    throw std::bad_alloc();
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(m));
  if (WideCharToMultiByte(CP_UTF8, 0, p, len, &out[at], m, nullptr, nullptr) != m)
    throw std::bad_alloc();
}

} // namespace

std::string argument_utf8(const std::wstring &w) {
  std::string out;
  size_t run = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    if (high(w[i]) && i + 1 < w.size() && low(w[i + 1])) {
      ++i;
      continue;
    }
    if (high(w[i]) || low(w[i])) {
      append(out, w.data() + run, i - run);
      // The surrogate's three bytes, as UTF-8 would spell it, after the NUL.
      const unsigned s = w[i];
      out += '\0';
      out += static_cast<char>(0xE0 | s >> 12);
      out += static_cast<char>(0x80 | (s >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (s & 0x3F));
      run = i + 1;
    }
  }
  append(out, w.data() + run, w.size() - run);
  return out;
}

namespace {

// Whether a comes before b in the order of dir and Explorer: by their UTF-16
// units with each made upper case by the system's rules (CompareStringOrdinal
// ignoring case), names that differ only in case by their units.
bool shell_order(const std::wstring &a, const std::wstring &b) {
  const int c = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                     static_cast<int>(b.size()), TRUE);
  return c == CSTR_LESS_THAN || (c == CSTR_EQUAL && a < b);
}

// The names a console user's wildcard stands for, in the shell's name order:
// cmd.exe hands `*.txt` on as typed, and a program expands it. Only the last
// part of a path is a pattern, and it takes files, not folders, as copy does;
// one that matches no file, an option and /? stay as they are.
void expand(const std::wstring &arg, std::vector<std::string> &out) {
  const size_t cut = arg.find_last_of(L"\\/:");
  const size_t wild = arg.find_first_of(L"*?");
  if (wild == std::wstring::npos || (cut != std::wstring::npos && wild < cut) || arg[0] == L'-' ||
      arg == L"/?") {
    out.push_back(argument_utf8(arg));
    return;
  }
  const std::wstring dir = cut == std::wstring::npos ? std::wstring() : arg.substr(0, cut + 1);
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(arg.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) {
    out.push_back(argument_utf8(arg));
    return;
  }
  std::vector<std::wstring> names;
  do {
    if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      names.push_back(dir + d.cFileName);
  } while (FindNextFileW(h, &d) != 0);
  FindClose(h);
  if (names.empty()) {
    out.push_back(argument_utf8(arg));
    return;
  }
  std::sort(names.begin(), names.end(), shell_order);
  for (const std::wstring &w : names)
    out.push_back(argument_utf8(w));
}

} // namespace

std::vector<std::string> arguments(int, char **) {
  const std::vector<std::wstring> args = split_command_line(GetCommandLineW());
  std::vector<std::string> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (i == 0)
      out.push_back(argument_utf8(args[i]));
    else
      expand(args[i], out);
  }
  return out;
}

#else

std::vector<std::string> arguments(int argc, char **argv) {
  return std::vector<std::string>(argv, argv + argc);
}

#endif
