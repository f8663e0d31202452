#include "iterators.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <felsorolo.h>
#include <infile.h>

#include "held.h"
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

// At the end of the data: raises what a file object's read raised, or
// payfile.Error when the data is not whole (a read error, a line too long to
// hold, a compressed file that is corrupt or cut short, checked to its end).
// Needs the GIL, which it lets go while the rest is checked.
void check_end(source &s, const payfile::failure &f) {
  std::string why;
  {
    const py::gil_scoped_release nogil;
    why = s.finish(f);
  }
  s.raise_raised();
  if (why.empty())
    return;
  const bool read = f.cause == payfile::failure::read_error && why == payfile::describe(f);
  raise_failure(read                                     ? "read"
                : f.cause == payfile::failure::no_memory ? "memory"
                                                         : "data",
                why, read ? f.error : 0, s.filename, py::none());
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
    if (!x.Nyit(std::move(src->text())))
      throw std::bad_alloc();
  }
  // Closed before src, whose reads it used; the GIL let go, which a decoder's
  // thread that ends here may wait for.
  ~reader() {
    const py::gil_scoped_release nogil;
    x.Zar();
  }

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
      check_end(*src, x.Failure());
      throw py::stop_iteration();
    }
    static const py::handle record = made_type("Record");
    return record(dx.Asz, dx.ho,
                  py::array_t<std::int32_t>(static_cast<py::ssize_t>(dx.be.size()), dx.be.data()));
  }

  void close() {
    const step guard(busy);
    const py::gil_scoped_release nogil;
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
  explicit enumerator(py::handle obj) : iterator_base(obj), x(std::move(src->text())) {}
  ~enumerator() {
    const py::gil_scoped_release nogil;
    x.Zar();
  }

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
      check_end(*src, x.Failure());
      throw py::stop_iteration();
    }
    const Egyenleg b = x.Current();
    static const py::handle balance = made_type("Balance");
    return balance(b.asz, b.egynl);
  }

  void close() {
    const step guard(busy);
    const py::gil_scoped_release nogil;
    x.Zar();
    over = true;
  }

private:
  enumeration x;
  bool started = false;
};

// The methods of Reader and Enumerator, `name` the class's ("payfile.Reader"),
// `how` how one is made.
template <class T> void iterator_methods(py::class_<T> &c, const char *name, const char *how) {
  const auto self_of = [name, how](py::handle self) -> T & { return held<T>(self, name, how); };
  init_once(c, "__init__", "source", name, "make another for another source");
  c.def("__iter__",
        [self_of](const py::object &self) {
          self_of(self);
          return self;
        })
      .def("__next__", [self_of](py::handle self) { return self_of(self).next(); })
      .def(
          "close", [self_of](py::handle self) { self_of(self).close(); },
          "Closes the file; the iteration ends. Closing twice does nothing.")
      .def("__enter__",
           [self_of](const py::object &self) {
             self_of(self);
             return self;
           })
      .def("__exit__", [self_of](py::handle self, const py::args &) { self_of(self).close(); });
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
  iterator_methods(r, "payfile.Reader", "make one as payfile.Reader(source)");

  py::class_<enumerator> e(m, "Enumerator", R"(Enumerator(source)

The balances of a payment file one at a time, as the C++ enumerator
``felsorolo`` gives them through First, Next, End and Current: each a
:class:`Balance` ``(asz, egynl)``, one a run of records with the same Asz, the
same as :func:`balances` gives; data without any record gives none. A
failure raises :class:`Error` after the balance of the records read before it.
A context manager; ``close()`` closes the file.)");
  e.def(py::init<py::handle>(), py::arg("source"));
  iterator_methods(e, "payfile.Enumerator", "make one as payfile.Enumerator(source)");
}

} // namespace payfile_python
