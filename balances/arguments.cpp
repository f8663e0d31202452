#include "arguments.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <new>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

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

// Frees what CommandLineToArgvW allocated.
struct local_list {
  wchar_t **p;
  ~local_list() { LocalFree(p); }
};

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
      out += '\0';
      run = i + 1;
    }
  }
  append(out, w.data() + run, w.size() - run);
  return out;
}

namespace {

// The names a console user's wildcard stands for, in name order: cmd.exe hands
// `*.txt` on as typed, and a program expands it. Only the last part of a path is
// a pattern; one that matches nothing, an option and /? stay as they are.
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
    if (std::wcscmp(d.cFileName, L".") != 0 && std::wcscmp(d.cFileName, L"..") != 0)
      names.push_back(dir + d.cFileName);
  } while (FindNextFileW(h, &d) != 0);
  FindClose(h);
  if (names.empty()) {
    out.push_back(argument_utf8(arg));
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::wstring &w : names)
    out.push_back(argument_utf8(w));
}

} // namespace

std::vector<std::string> arguments(int, char **) {
  int n = 0;
  // Going back to argv would bring back the mapped names: a failure here is the
  // system's lack of memory, and is told as one.
  const local_list list{CommandLineToArgvW(GetCommandLineW(), &n)};
  if (list.p == nullptr)
    throw std::bad_alloc();
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (i == 0)
      out.push_back(argument_utf8(list.p[i]));
    else
      expand(list.p[i], out);
  }
  return out;
}

#else

std::vector<std::string> arguments(int argc, char **argv) {
  return std::vector<std::string>(argv, argv + argc);
}

#endif
