#ifndef PAYFILE_PYTHON_SOURCE_H
#define PAYFILE_PYTHON_SOURCE_H

// What Python gives as a payment file, opened for the engine, the reader and
// the enumerator alike: the one place where a source is told apart and opened.

#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <payfile/decode.h>
#include <payfile/input.h>

namespace payfile_python {

namespace py = pybind11;

// What the reads of data or of a file object use, shared by the source and
// the reads themselves: a compressed stream's decoder reads on a thread of its
// own, which may outlive the source (a stream is not read to its end when the
// scan stops early). Released with the GIL, which its destructor takes.
struct reads {
  reads() = default;
  reads(const reads &) = delete;
  reads &operator=(const reads &) = delete;
  ~reads();

  // Set to make every later read fail at once (a stop, or the source gone).
  std::atomic<bool> stop{false};
  // What a file object's read raised (its reads run with the GIL taken, on
  // the engine's or the decoder's thread): raised again once the call is
  // over, in place of the read error that the engine was told. Under the GIL.
  std::optional<py::error_already_set> raised;
  // Data: the buffer, and how much of it has been read.
  Py_buffer view{};
  bool has_view = false;
  std::size_t at = 0;
  // A file object: its readinto, or else its read; the bytearray that
  // readinto reads into, or None.
  py::object readinto, read, scratch;
};

// An open source: its text (decompressed, when the input is gzip or zstd, by
// the library's decoder), read by the engine, the reader or the enumerator.
// A named file is opened as the tool opens it (a plain regular file stays
// seekable, so that threads share it); data and file objects are read forward.
// Neither copied nor moved; destroyed with the GIL held, on the thread that
// opened it (it lets the GIL go while the decoder's thread ends).
struct source {
  source() = default;
  source(const source &) = delete;
  source &operator=(const source &) = delete;
  ~source();

  // The text to read, which a reader may take (move) from here.
  payfile::input &text() { return decoded->text(); }
  // Once the text has been read as far as it was: why the data is not whole
  // (a read error, a corrupt or cut compressed file, its rest checked to the
  // end), or empty; see payfile::decoded::finish. Run without the GIL: it may
  // read the rest of a file object.
  std::string finish(const payfile::failure &f) { return decoded->finish(f); }
  // Raises what a file object's read raised, if it did. Needs the GIL.
  void raise_raised() const;

  // The name as given (str, or bytes from an os.PathLike), None for data and
  // file objects: OSError's filename, and the start of messages.
  py::object filename = py::none();
  std::shared_ptr<reads> shared = std::make_shared<reads>();
  std::unique_ptr<payfile::decoded> decoded = std::make_unique<payfile::decoded>();
};

// Opens `obj`: a path (str or os.PathLike), bytes-like data (bytes, bytearray,
// memoryview, any C-contiguous buffer), or a binary file object (anything with
// readinto or read giving bytes). Throws py::error_already_set with the error
// Python's open would give (FileNotFoundError with its filename,
// IsADirectoryError, PermissionError, ...; ValueError for a name with a null
// byte), payfile.Error for a compressed format that this build does not read,
// TypeError for anything else, a file object in text mode included. A file
// object's read() that gives a buffer that is not C-contiguous raises
// BufferError, as such data given directly does. A zip archive is refused as
// every archive is ("a zip archive, which payfile does not read; extract it
// first"), but a named one under `archives`, handed on as decoded->archive().
// Needs the GIL (let go while it opens a name and reads the first bytes, which
// a FIFO or a file object may wait for).
std::unique_ptr<source> open_source(py::handle obj, bool archives = false);

// Raises payfile.Error (MemoryError for `what` "memory") for a failure of
// reading: `what` "read" (a read error, `error` its errno), "data" or
// "memory"; `message` the tool's words, `result` the balances read before (or
// None). Needs the GIL.
[[noreturn]] void raise_failure(const char *what, const std::string &message, int error,
                                const py::object &filename, const py::object &result);

} // namespace payfile_python

#endif
