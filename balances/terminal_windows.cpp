#include "terminal.h"

#include <cstring>

#include <windows.h>

#include <io.h>
#include <sys/stat.h>

namespace terminal {

std::atomic<bool> on_screen{false};

namespace {

// Read by the console's break handler, so plain data.
char erase_chars[512] = "\r\033[K";
std::size_t erase_count = 4;

HANDLE err_handle() { return GetStdHandle(STD_ERROR_HANDLE); }

bool console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

BOOL WINAPI on_break(DWORD) {
  if (on_screen.load()) {
    DWORD n = 0;
    WriteFile(err_handle(), erase_chars, static_cast<DWORD>(erase_count), &n, nullptr);
  }
  return FALSE; // the default handler ends the process
}

DWORD old_mode = 0;
bool mode_set = false;

} // namespace

const char *erase_text() { return erase_chars; }
std::size_t erase_size() { return erase_count; }

// _isatty holds for every character device, NUL too: a console is one that
// has a console mode.
bool is_terminal(int fd) {
  return console(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// Character devices are told apart by their handle only.
bool same_file(int a, int b) {
  const auto handle = [](int fd) {
    return GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  };
  const HANDLE ha = handle(a), hb = handle(b);
  if (ha == hb || (console(STD_OUTPUT_HANDLE) && console(STD_ERROR_HANDLE)))
    return true;
  const DWORD ta = GetFileType(ha), tb = GetFileType(hb);
  if (ta != tb)
    return false;
  // Two handles of one pipe cannot be told from two pipes: taken as one.
  if (ta == FILE_TYPE_PIPE)
    return true;
  if (ta != FILE_TYPE_DISK)
    return false;
  // A disk file by its volume and file id; where neither way tells them (Wine
  // answers GetFileInformationByHandle on its standard handles with an invalid
  // handle error) the two are taken as possibly one file.
  FILE_ID_INFO xa{}, xb{};
  if (GetFileInformationByHandleEx(ha, FileIdInfo, &xa, sizeof xa) != 0 &&
      GetFileInformationByHandleEx(hb, FileIdInfo, &xb, sizeof xb) != 0)
    return xa.VolumeSerialNumber == xb.VolumeSerialNumber &&
           std::memcmp(&xa.FileId, &xb.FileId, sizeof xa.FileId) == 0;
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (GetFileInformationByHandle(ha, &ia) == 0 || GetFileInformationByHandle(hb, &ib) == 0)
    return true;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// A name in UTF-8, else in the ANSI code page.
bool size_of(const std::string &name, std::uint64_t &size) {
  struct _stat64 st {};
  int r;
  if (name == "-") {
    r = _fstat64(0, &st);
  } else {
    UINT page = CP_UTF8;
    int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, name.data(),
                                static_cast<int>(name.size()), nullptr, 0);
    if (n <= 0) {
      page = CP_ACP;
      n = MultiByteToWideChar(page, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    }
    if (n <= 0)
      return true; // not opened either: nothing read
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(page, 0, name.data(), static_cast<int>(name.size()), &w[0], n);
    r = _wstat64(w.c_str(), &st);
  }
  if (r != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
    size = 0;
    return true;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return (st.st_mode & _S_IFMT) == _S_IFREG;
}

unsigned width() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(err_handle(), &info) == 0)
    return 0;
  return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

// A process has one console, and no job control.
bool foreground() { return true; }

// A console takes escapes once VT processing is on; where it cannot be turned
// on the line is erased with spaces.
void prepare() {
  HANDLE h = err_handle();
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode) == 0)
    return;
  if (SetConsoleMode(h, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */) != 0) {
    old_mode = mode;
    mode_set = true;
    return;
  }
  unsigned w = width();
  if (w == 0 || w + 2 > sizeof erase_chars)
    w = sizeof erase_chars - 2;
  erase_chars[0] = '\r';
  std::memset(erase_chars + 1, ' ', w - 1);
  erase_chars[w] = '\r';
  erase_count = w + 1;
}

void restore() {
  if (mode_set)
    SetConsoleMode(err_handle(), old_mode);
  mode_set = false;
}

// Ctrl-C and Ctrl-Break come to a handler thread of their own.
void catch_signals() { SetConsoleCtrlHandler(on_break, TRUE); }
void release_signals() {}
void take_signals() {}
void without_signals(const std::function<void()> &draw) { draw(); }

} // namespace terminal
