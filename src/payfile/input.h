#ifndef PAYFILE_PAYFILE_INPUT_H
#define PAYFILE_PAYFILE_INPUT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace payfile {

// An input opened once: a named file or standard input, read in binary (the
// reader applies the text-mode line rules itself, on every platform). Reads go
// forward from the current position; a regular file can also be read at any
// offset, from several threads at once. Nothing here throws.
class input {
public:
  input() = default;
  input(const input &) = delete;
  input &operator=(const input &) = delete;
  input(input &&other) noexcept;
  input &operator=(input &&other) noexcept;
  ~input();

  // Opens the named file for reading: 0, or the system's error number (EISDIR for
  // a directory, ENOENT for a name holding a NUL byte, EBUSY when this input is
  // already open; on Windows ETXTBSY for a file that another program holds open
  // and does not share, a sharing violation). On Windows a name that is valid UTF-8 is opened by
  // its UTF-16 form, any other by the ANSI code page; a name that cannot be opened so is a failed
  // open, never another file.
  int open(const std::string &name);
  // Takes standard input, switched to binary on Windows: 0, or EBUSY when this
  // input is already open, EISDIR for a directory, the system's error number
  // when standard input is closed. A failed open leaves the input closed.
  int open_stdin();
  // Reads through `source`, forward only: it fills up to n bytes at p and returns
  // the count, 0 at the end, or -1 with the system's error number in `error` (a
  // decompressor, say). 0, or EBUSY when open; an empty source is EINVAL.
  // `ready`, when given, tells what ready() tells of the source; `terminal`
  // tells what terminal() does (a source that passes a terminal's bytes on).
  using source_fn = std::function<std::ptrdiff_t(char *p, std::size_t n, int &error)>;
  int open(source_fn source, std::function<bool()> ready = nullptr, bool terminal = false);
  bool is_open() const { return fd >= 0 || static_cast<bool>(source); }
  // Closes the file (standard input is left open for the process).
  void close();

  // Reads up to n bytes at the current position: the count, 0 at the end of the
  // file, or -1 with the error number in `error`.
  std::ptrdiff_t read(char *p, std::size_t n, int &error);
  // Reads up to n bytes at `offset` without moving the position; only when
  // seekable(). Safe to call from several threads.
  std::ptrdiff_t read_at(char *p, std::size_t n, std::uint64_t offset, int &error) const;

  // Whether this is a regular file, whose size is known and which read_at can read.
  bool seekable() const { return regular; }
  // A regular file's size at the open; 0 for any other input.
  std::uint64_t size() const { return bytes; }
  // A regular file's size as the system tells it now (size() when it cannot
  // tell); size() for any other input.
  std::uint64_t size_now() const;
  // Whether a forward read would return at once: false for a pipe or terminal
  // with nothing to read yet that is still open (a console on Windows always),
  // true for a file, an ended pipe and a source that says nothing of it.
  bool ready() const;
  // Whether the bytes come from a terminal or console, where a user types
  // them: a reader does not read there past the end of its data.
  bool terminal() const;

private:
  void swap(input &o) noexcept;
  // The system's halves of close() and read(): the descriptor closed, or read
  // forward at the current position (`at` moved by read()).
  void close_fd();
  std::ptrdiff_t read_fd(char *p, std::size_t n, int &error);
  int fd = -1;
  bool owned = false;
  bool regular = false;
  std::uint64_t bytes = 0;
  std::uint64_t at = 0; // bytes read forward
  source_fn source;     // set for an input opened on a source; fd is then -1
  std::function<bool()> source_ready;
  bool source_terminal = false;
};

} // namespace payfile

namespace payfile_internal {
// The most bytes a line may take in memory: half the machine's physical memory,
// so that a line without end (a device of zeros) fails as too long instead of
// driving the system out of memory. Computed once.
std::uint64_t line_cap();
} // namespace payfile_internal

#endif
