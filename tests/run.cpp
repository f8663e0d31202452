#include "run.h"

#include <stdexcept>

#include "tempfile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifdef _WIN32

namespace {

// Paths reach the tests as the build system spells them; under Wine that is a
// Unix path, which Wine maps to drive Z:.
std::string native(std::string p) {
  if (!p.empty() && p[0] == '/')
    p = "Z:" + p;
  for (char &c : p)
    if (c == '/')
      c = '\\';
  return p;
}

// The UTF-16 form of an argument: UTF-8 when it is valid UTF-8, else the ANSI
// code page, as the library reads a name. The child is started with the wide
// command line so that it receives exactly these characters; the narrow one would
// reach it through the ANSI code page, which maps a character it lacks to another.
std::wstring wide(const std::string &a) {
  if (a.empty())
    return {};
  const int len = static_cast<int>(a.size());
  for (const UINT cp : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    const DWORD flags = MB_ERR_INVALID_CHARS;
    const int n = MultiByteToWideChar(cp, flags, a.data(), len, nullptr, 0);
    if (n <= 0)
      continue;
    std::wstring w(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(cp, flags, a.data(), len, &w[0], n) == n)
      return w;
  }
  throw std::runtime_error("no UTF-16 form for the argument " + a);
}

// Quoted in UTF-16, where a backslash or quote is never part of another
// character (in a double-byte code page it can be a trail byte).
std::wstring quoted(const std::wstring &a) {
  std::wstring q = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

HANDLE inheritable(const std::string &path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open " + path);
  return h;
}

} // namespace

bool have_full_device() { return false; }

// The writing end of a pipe whose reading end is closed.
HANDLE broken_pipe() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0))
    throw std::runtime_error("cannot make a pipe");
  CloseHandle(r);
  return w;
}

outcome run(const std::vector<std::string> &argv, stream in, stream out, stream err) {
  if (out == stream::full)
    throw std::runtime_error("no full device on this platform");
  tempfile o, e;
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i)
    line += (i ? L" " : L"") + quoted(wide(i ? argv[i] : native(argv[i])));

  HANDLE hin = in == stream::file ? inheritable("NUL", GENERIC_READ, OPEN_EXISTING) : nullptr;
  HANDLE hout = out == stream::file ? inheritable(o.path(), GENERIC_WRITE, CREATE_ALWAYS) : nullptr;
  HANDLE herr =
      err == stream::broken ? broken_pipe() : inheritable(e.path(), GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = hin;
  si.hStdOutput = hout;
  si.hStdError = herr;
  PROCESS_INFORMATION pi{};
  BOOL started =
      CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  for (HANDLE h : {hin, hout, herr})
    if (h != nullptr)
      CloseHandle(h);
  if (!started)
    throw std::runtime_error("cannot start " + argv[0]);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {static_cast<int>(code), o.bytes(), e.bytes()};
}

#else

std::vector<char *> exec_argv(const char *program, const std::vector<std::string> &args) {
  std::vector<char *> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char *>(program));
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

bool have_full_device() { return access("/dev/full", W_OK) == 0; }

// Told by a child that lowers its limit and reads it back: qemu-user leaves the
// limit as it was.
bool address_space_limits() {
  static const bool yes = [] {
    const pid_t pid = fork();
    if (pid == 0) {
      rlimit r{};
      if (getrlimit(RLIMIT_AS, &r) != 0)
        _exit(1);
      const rlim_t want = r.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 40 : r.rlim_cur / 2;
      r = {want, want};
      _exit(setrlimit(RLIMIT_AS, &r) == 0 && getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur == want
                ? 0
                : 1);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }();
  return yes;
}

outcome run(const std::vector<std::string> &argv, stream in, stream out, stream err) {
  tempfile o, e;
  int broken[2] = {-1, -1};
  if (err == stream::broken) {
    if (pipe(broken) != 0)
      throw std::runtime_error("cannot make a pipe");
    close(broken[0]);
  }
  const std::vector<std::string> rest(argv.begin() + 1, argv.end());
  const std::vector<char *> args = exec_argv(argv.at(0).c_str(), rest);

  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    auto place = [](int fd, const char *path, int flags) {
      int n = open(path, flags);
      if (n < 0 || dup2(n, fd) < 0)
        _exit(126);
      close(n);
    };
    if (in == stream::closed)
      close(0);
    else
      place(0, "/dev/null", O_RDONLY);
    if (out == stream::closed)
      close(1);
    else
      place(1, out == stream::full ? "/dev/full" : o.path().c_str(), O_WRONLY | O_TRUNC);
    if (err == stream::broken) {
      signal(SIGPIPE, SIG_IGN);
      if (dup2(broken[1], 2) < 0)
        _exit(126);
      close(broken[1]);
    } else {
      place(2, e.path().c_str(), O_WRONLY | O_TRUNC);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  if (broken[1] >= 0)
    close(broken[1]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  int status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return {status, o.bytes(), e.bytes()};
}

#endif
