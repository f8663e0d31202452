#include "source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace payfile_python {

namespace {

[[noreturn]] void not_blocking() {
  PyErr_SetString(PyExc_BlockingIOError, "the file object is non-blocking and had no data "
                                         "ready: payfile reads a file object that blocks");
  throw py::error_already_set();
}

// One readinto of a file object, into a bytearray of Python's that is then
// copied to [p, p + n): a view handed to Python may outlive the call (an
// np.frombuffer of it, kept), so it never points at the engine's memory. The
// bytearray serves the next read too, unless something still holds it after
// the view is released (an export kept, which holds it through the view's
// buffer): then it is left to that, and the next read makes another.
std::size_t read_into(reads &s, char *p, std::size_t n) {
  const auto size = static_cast<Py_ssize_t>(n);
  if (!s.scratch) {
    s.scratch = py::reinterpret_steal<py::object>(PyByteArray_FromStringAndSize(nullptr, size));
    if (!s.scratch)
      throw py::error_already_set();
  } else if (PyByteArray_GET_SIZE(s.scratch.ptr()) != size &&
             PyByteArray_Resize(s.scratch.ptr(), size) != 0) {
    throw py::error_already_set();
  }
  py::object view = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(s.scratch.ptr()));
  if (!view)
    throw py::error_already_set();
  const py::object r = s.readinto(view);
  if (r.is_none()) // a non-blocking file with nothing to read yet
    not_blocking();
  const Py_ssize_t got = PyLong_AsSsize_t(r.ptr());
  if (got == -1 && PyErr_Occurred())
    throw py::error_already_set();
  if (got < 0 || got > size)
    throw py::type_error("the file object's readinto() gave " + std::to_string(got) +
                         " for a buffer of " + std::to_string(n) + " bytes");
  // The view exports the bytearray still, unless readinto released it.
  if (PyByteArray_GET_SIZE(s.scratch.ptr()) < got)
    throw py::type_error("the file object's readinto() resized the buffer it was given");
  std::memcpy(p, PyByteArray_AS_STRING(s.scratch.ptr()), static_cast<std::size_t>(got));
  // Released, so that a view that the object kept cannot write there later;
  // a view with exports of its own cannot be, and stays with them.
  PyObject *released = PyObject_CallMethod(view.ptr(), "release", nullptr);
  if (released == nullptr)
    PyErr_Clear();
  Py_XDECREF(released);
  view = py::object();
  if (Py_REFCNT(s.scratch.ptr()) != 1)
    s.scratch = py::object();
  return static_cast<std::size_t>(got);
}

// One read of a file object into [p, p + n): the count, 0 at its end. Throws
// py::error_already_set with what the object raised, or TypeError when it
// gives text or something that is not a count of bytes.
std::size_t read_object(reads &s, char *p, std::size_t n) {
  if (s.readinto)
    return read_into(s, p, n);
  const py::object r = s.read(n);
  if (PyUnicode_Check(r.ptr()))
    throw py::type_error("the file object gives str, not bytes: open the file in binary mode "
                         "(open(name, 'rb'); sys.stdin.buffer for standard input)");
  if (r.is_none())
    not_blocking();
  if (!PyObject_CheckBuffer(r.ptr()))
    throw py::type_error(std::string("the file object's read() gives ") +
                         Py_TYPE(r.ptr())->tp_name + ", not bytes");
  // Bytes-like as Python's own readers take it: one C-contiguous run of bytes
  // (a strided view's memory is not its bytes).
  Py_buffer view{};
  if (PyObject_GetBuffer(r.ptr(), &view, PyBUF_SIMPLE) != 0) {
    py::raise_from(PyExc_BufferError,
                   "the file object's read() gives a buffer that is not C-contiguous, not "
                   "bytes; give bytes (bytes(view) copies one)");
    throw py::error_already_set();
  }
  const auto got = static_cast<std::size_t>(view.len);
  if (got <= n)
    std::memcpy(p, view.buf, got);
  PyBuffer_Release(&view);
  if (got > n)
    throw py::type_error("the file object's read(" + std::to_string(n) + ") gave " +
                         std::to_string(got) + " bytes");
  return got;
}

// The engine's read of a file object: with the GIL, on the engine's thread.
std::ptrdiff_t read_file_object(reads &s, char *p, std::size_t n, int &error) {
  if (s.stop.load(std::memory_order_relaxed)) {
    error = EINTR;
    return -1;
  }
  const py::gil_scoped_acquire gil;
  if (s.raised || s.stop.load()) { // an earlier read failed: the input fails at once again
    error = EIO;
    return -1;
  }
  try {
    return static_cast<std::ptrdiff_t>(read_object(s, p, n));
  } catch (py::error_already_set &e) {
    s.raised = std::move(e);
  } catch (const py::builtin_exception &e) {
    e.set_error();
    s.raised = py::error_already_set();
  }
  error = EIO;
  return -1;
}

// The engine's read of data: a copy, no GIL needed (the buffer is held).
std::ptrdiff_t read_data(reads &s, char *p, std::size_t n, int &error) {
  if (s.stop.load(std::memory_order_relaxed)) {
    error = EINTR;
    return -1;
  }
  const auto size = static_cast<std::size_t>(s.view.len);
  const std::size_t k = std::min(n, size - s.at);
  std::memcpy(p, static_cast<const char *>(s.view.buf) + s.at, k);
  s.at += k;
  return static_cast<std::ptrdiff_t>(k);
}

// Opens the named file into `raw`; throws the OSError that open would.
py::object open_path(payfile::input &raw, py::handle obj) {
  py::object name = py::reinterpret_steal<py::object>(PyOS_FSPath(obj.ptr()));
  if (!name)
    throw py::error_already_set();
  // As open() converts a name: ValueError for an embedded null byte, which
  // the system's call would take as the name's end.
  PyObject *converted = nullptr;
  if (PyUnicode_FSConverter(name.ptr(), &converted) == 0)
    throw py::error_already_set();
  const py::bytes encoded = py::reinterpret_steal<py::bytes>(converted);
  const std::string path(encoded);
  int e = 0;
  {
    // A FIFO's open waits for its writer, who may be another Python thread.
    const py::gil_scoped_release nogil;
    e = raw.open(path);
  }
  if (e != 0) {
    errno = e;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
    throw py::error_already_set();
  }
  return name;
}

void open_data(payfile::input &raw, const std::shared_ptr<reads> &r, py::handle obj) {
  if (PyObject_GetBuffer(obj.ptr(), &r->view, PyBUF_SIMPLE) != 0)
    throw py::error_already_set();
  r->has_view = true;
  raw.open([r](char *p, std::size_t n, int &error) { return read_data(*r, p, n, error); });
}

void open_file_object(payfile::input &raw, const std::shared_ptr<reads> &r, py::handle obj) {
  const py::object text_io = py::module_::import("io").attr("TextIOBase");
  if (PyObject_IsInstance(obj.ptr(), text_io.ptr()) == 1)
    throw py::type_error("the file object is in text mode and gives str: open the file in binary "
                         "mode (open(name, 'rb'); sys.stdin.buffer for standard input)");
  if (py::hasattr(obj, "readinto"))
    r->readinto = obj.attr("readinto");
  else
    r->read = obj.attr("read");
  // A terminal (sys.stdin.buffer at one) is not read past the end of the data.
  bool terminal = false;
  if (py::hasattr(obj, "isatty")) {
    try {
      terminal = obj.attr("isatty")().cast<bool>();
    } catch (py::error_already_set &) {
      terminal = false; // a closed or unusual file object: its reads will tell
    } catch (py::cast_error &) {
      terminal = false;
    }
  }
  raw.open([r](char *p, std::size_t n, int &error) { return read_file_object(*r, p, n, error); },
           nullptr, terminal);
}

} // namespace

reads::~reads() {
  const py::gil_scoped_acquire gil;
  raised.reset();
  scratch = py::object();
  readinto = py::object();
  read = py::object();
  if (has_view)
    PyBuffer_Release(&view);
}

source::~source() {
  shared->stop = true;
  const py::gil_scoped_release nogil; // the decoder's thread may wait for it
  decoded.reset();
}

void source::raise_raised() const {
  if (shared->raised)
    throw *shared->raised;
}

std::unique_ptr<source> open_source(py::handle obj, bool archives) {
  auto s = std::make_unique<source>();
  payfile::input raw;
  if (PyUnicode_Check(obj.ptr()) || py::hasattr(obj, "__fspath__"))
    s->filename = open_path(raw, obj);
  else if (PyObject_CheckBuffer(obj.ptr()))
    open_data(raw, s->shared, obj);
  else if (py::hasattr(obj, "readinto") || py::hasattr(obj, "read"))
    open_file_object(raw, s->shared, obj);
  else
    throw py::type_error(std::string("a payment file is a path (str or os.PathLike), bytes-like "
                                     "data or a binary file object, not ") +
                         Py_TYPE(obj.ptr())->tp_name);
  int e = 0;
  {
    // The first bytes tell the format; a FIFO or a file object may wait.
    const py::gil_scoped_release nogil;
    payfile::decode_options how;
    how.program = "payfile";
    how.archives = archives;
    e = payfile::decode(raw, *s->decoded, how);
  }
  s->raise_raised();
  if (e != 0 || !s->decoded->refused().empty()) {
    const std::string why =
        e != 0 ? "read error: " + std::string(std::strerror(e)) : s->decoded->refused();
    raise_failure(e != 0 ? "read" : "data", why, e, s->filename, py::none());
  }
  return s;
}

void raise_failure(const char *what, const std::string &message, int error,
                   const py::object &filename, const py::object &result) {
  const py::object e = py::module_::import("payfile._types")
                           .attr("_failure")(what, message, error, filename, result);
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(e.ptr())), e.ptr());
  throw py::error_already_set();
}

} // namespace payfile_python
