#include "iterators.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <felsorolo.h>
#include <infile.h>

#include "source.h"

namespace payfile_python {

namespace {

// felsorolo, whose First also tells whether the data held a record: the
// enumeration gives no balance for data without any, as the engine does.
class enumeration : public felsorolo {
public:
  using felsorolo::felsorolo;
  // First, exactly: the read, then the step. False when the read gave none.
  bool Start() {
    x.Read(sx, dx);
    const bool any = sx == Statusz::norm;
    Next();
    return any;
  }
};

// Raises the failure `f` of reading `s` as payfile.Error (the exception of a
// file object's read, when it raised). Needs the GIL.
[[noreturn]] void raise_failure(source &s, const payfile::failure &f) {
  if (s.raised)
    throw *s.raised;
  const char *what = f.cause == payfile::failure::read_error  ? "read"
                     : f.cause == payfile::failure::no_memory ? "memory"
                                                              : "data";
  const py::object error =
      py::module_::import("payfile._types")
          .attr("_failure")(what, payfile::describe(f), f.error, s.filename, py::none());
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// A type of payfile._types, held for the life of the process.
py::handle made_type(const char *name) {
  return py::object(py::module_::import("payfile._types").attr(name)).release();
}

// What the iterators share: the source, which outlives the C++ object that
// reads it, and the guard against two threads stepping at once.
class iterator_base {
public:
  explicit iterator_base(py::handle obj) : src(open_source(obj)) {}

protected:
  // Marks a step as running (the GIL is let go during it); ValueError when
  // another thread is in one, as for a generator.
  class step {
  public:
    explicit step(bool &b) : busy(b) {
      if (busy)
        throw py::value_error("the iterator is already being stepped by another thread");
      busy = true;
    }
    step(const step &) = delete;
    step &operator=(const step &) = delete;
    ~step() { busy = false; }

  private:
    bool &busy;
  };

  std::unique_ptr<source> src;
  bool busy = false;
  bool over = false;
};

class reader : public iterator_base {
public:
  explicit reader(py::handle obj) : iterator_base(obj) {
    if (!x.Nyit(std::move(src->in)))
      throw std::bad_alloc();
  }
  ~reader() { x.Zar(); } // before src, whose buffers its reads use

  py::object next() {
    const step guard(busy);
    if (over)
      throw py::stop_iteration();
    {
      const py::gil_scoped_release nogil;
      x.Read(sx, dx);
    }
    if (sx == Statusz::abnorm) {
      over = true;
      if (x.Failed())
        raise_failure(*src, x.Failure());
      throw py::stop_iteration();
    }
    static const py::handle record = made_type("Record");
    return record(dx.Asz, dx.ho,
                  py::array_t<std::int32_t>(static_cast<py::ssize_t>(dx.be.size()), dx.be.data()));
  }

  void close() {
    const step guard(busy);
    x.Zar();
    over = true;
  }

private:
  infile x;
  befizetes dx;
  Statusz sx = Statusz::abnorm;
};

class enumerator : public iterator_base {
public:
  explicit enumerator(py::handle obj) : iterator_base(obj), x(std::move(src->in)) {}
  ~enumerator() { x.Zar(); }

  py::object next() {
    const step guard(busy);
    if (over)
      throw py::stop_iteration();
    bool have = true;
    {
      const py::gil_scoped_release nogil;
      if (!started) {
        started = true;
        have = x.Start();
      } else if (x.End()) {
        have = false;
      } else {
        x.Next();
      }
    }
    if (!have) {
      over = true;
      if (x.Failed())
        raise_failure(*src, x.Failure());
      throw py::stop_iteration();
    }
    const Egyenleg b = x.Current();
    static const py::handle balance = made_type("Balance");
    return balance(b.asz, b.egynl);
  }

  void close() {
    const step guard(busy);
    x.Zar();
    over = true;
  }

private:
  enumeration x;
  bool started = false;
};

template <class T> void iterator_methods(py::class_<T> &c) {
  c.def("__iter__", [](py::object self) { return self; })
      .def("__next__", &T::next)
      .def("close", &T::close, "Closes the file; the iteration ends. Closing twice does nothing.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](T &self, const py::args &) { self.close(); });
}

} // namespace

void bind_iterators(py::module_ &m) {
  py::class_<reader> r(m, "Reader", R"(Reader(source)

The records of a payment file one at a time, as the C++ reader ``infile``
gives them: each a :class:`Record` ``(Asz, ho, be)``, ``be`` the amounts as an
int32 array, until the end of the data, an empty line or a byte 26 (which end
it as for the reader). ``source`` is what :func:`balances` takes. A failure
of the reading raises :class:`Error` after the records before it; a name that
cannot be opened raises at once, as ``open`` would (FileNotFoundError, ...).
A context manager; ``close()`` closes the file.)");
  r.def(py::init<py::handle>(), py::arg("source"));
  iterator_methods(r);

  py::class_<enumerator> e(m, "Enumerator", R"(Enumerator(source)

The balances of a payment file one at a time, as the C++ enumerator
``felsorolo`` gives them through First, Next, End and Current: each a
:class:`Balance` ``(asz, egynl)``, one a run of records with the same Asz, the
same as :func:`balances` gives; data without any record gives none. A
failure raises :class:`Error` after the balance of the records read before it.
A context manager; ``close()`` closes the file.)");
  e.def(py::init<py::handle>(), py::arg("source"));
  iterator_methods(e);
}

} // namespace payfile_python
