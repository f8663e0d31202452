#ifndef PAYFILE_PYTHON_SOURCE_H
#define PAYFILE_PYTHON_SOURCE_H

// What Python gives as a payment file, opened for the engine, the reader and
// the enumerator alike: the one place where a source is told apart and opened.

#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <payfile/input.h>

namespace payfile_python {

namespace py = pybind11;

// An open source. `in` reads it: a named file as the tool opens it (a regular
// file at offsets, so that threads share it), data and file objects forward.
// It holds what the reads of data or of a file object use, so it outlives
// `in`'s reads; it is neither copied nor moved, and is destroyed with the GIL
// held, on the thread that opened it.
struct source {
  source() = default;
  source(const source &) = delete;
  source &operator=(const source &) = delete;
  ~source();

  payfile::input in;
  // The name as given (str, or bytes from an os.PathLike), None for data and
  // file objects: OSError's filename, and the start of messages.
  py::object filename = py::none();
  // What a file object's read raised (the reads run with the GIL taken on the
  // engine's thread): raised again once the call is over, in place of the read
  // error that the engine was told.
  std::optional<py::error_already_set> raised;
  // Set to make the reads of data and file objects end with a read error, so
  // that a stop does not wait for the next read (may be null).
  const std::atomic<bool> *stop = nullptr;

  // Data: the buffer read, and how much of it has been.
  Py_buffer view{};
  bool has_view = false;
  std::size_t at = 0;
  // A file object: its readinto, or else its read.
  py::object readinto, read;
};

// Opens `obj`: a path (str or os.PathLike), bytes-like data (bytes, bytearray,
// memoryview, any C-contiguous buffer), or a binary file object (anything with
// readinto or read giving bytes). Throws py::error_already_set with the error
// Python's open would give (FileNotFoundError with its filename,
// IsADirectoryError, PermissionError, ...), TypeError for anything else, a
// file object in text mode included. Needs the GIL.
std::unique_ptr<source> open_source(py::handle obj);

// The source's name as messages start with it ("pay.txt: "), or empty.
std::string shown_name(const source &s);

} // namespace payfile_python

#endif
