#ifndef PAYFILE_TESTS_NAMED_FILES_H
#define PAYFILE_TESTS_NAMED_FILES_H

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tempfile.h"

#ifdef _WIN32
// Lean: the full header declares a `byte` that meets std::byte in a file that
// has `using namespace std` (infile.h).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// UTF-8 and UTF-16 by the system's own conversion; the library is checked
// against it, not against itself. Both throw on input that has no exact form.
inline std::wstring to_utf16(const std::string &s) {
  if (s.empty())
    return {};
  const int len = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
  if (n <= 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, &w[0], n) != n)
    throw std::runtime_error("not UTF-8: " + s);
  return w;
}

inline std::string to_utf8(const std::wstring &w, const char *what = "a name") {
  if (w.empty())
    return {};
  const int len = static_cast<int>(w.size());
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), len, nullptr, 0,
                                    nullptr, nullptr);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n <= 0 || WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), len, &s[0], n, nullptr,
                                    nullptr) != n)
    throw std::runtime_error(std::string("no UTF-8 form for ") + what);
  return s;
}
#endif

// A fresh directory in the temporary directory, removed with all it holds along
// with the object, in which files and directories are made by exact names. Names
// are given in UTF-8; on Windows they are made through the wide API, so that the
// name on disk is the one given whatever the ANSI code page. Throws
// std::runtime_error when something cannot be made.
class named_dir {
public:
  named_dir()
      : root(std::filesystem::temp_directory_path() /
             std::filesystem::path(temp_path()).filename()) {
    std::filesystem::create_directory(root);
  }
  named_dir(const named_dir &) = delete;
  named_dir &operator=(const named_dir &) = delete;
  ~named_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  // The path of `name` in the directory, in UTF-8.
  std::string path(const std::string &name) const {
#ifdef _WIN32
    return to_utf8(wide_path(name), "the temporary directory");
#else
    return root.string() + "/" + name;
#endif
  }

  // The directory's path in UTF-8 followed by `bytes` as they are, which need not
  // be UTF-8: a name passed on as given.
  std::string path_of_bytes(const std::string &bytes) const {
#ifdef _WIN32
    return to_utf8(root.wstring(), "the temporary directory") + "\\" + bytes;
#else
    return root.string() + "/" + bytes;
#endif
  }

  // Makes the file `name` holding exactly `bytes`.
  void file(const std::string &name, const std::string &bytes) const {
#ifdef _WIN32
    std::FILE *f = _wfopen(wide_path(name).c_str(), L"wb");
#else
    std::FILE *f = std::fopen(path(name).c_str(), "wb");
#endif
    if (f == nullptr)
      throw std::runtime_error("cannot create " + name);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
      throw std::runtime_error("cannot write " + name);
  }

  // Makes the directory `name`.
  void dir(const std::string &name) const {
#ifdef _WIN32
    const bool made = CreateDirectoryW(wide_path(name).c_str(), nullptr) != 0;
#else
    const bool made = std::filesystem::create_directory(path(name));
#endif
    if (!made)
      throw std::runtime_error("cannot make the directory " + name);
  }

  // The bytes of the file `name`, read by its exact name; "(none)" when there is
  // no such file.
  std::string bytes(const std::string &name) const {
#ifdef _WIN32
    std::FILE *f = _wfopen(wide_path(name).c_str(), L"rb");
#else
    std::FILE *f = std::fopen(path(name).c_str(), "rb");
#endif
    if (f == nullptr)
      return "(none)";
    std::string s;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      s.append(chunk, n);
    std::fclose(f);
    return s;
  }

#ifdef _WIN32
  // The path of `name` in the directory, in UTF-16: its exact name.
  std::wstring wide_path(const std::string &name) const {
    return root.wstring() + L"\\" + to_utf16(name);
  }
#endif

private:
  std::filesystem::path root;
};

#endif
