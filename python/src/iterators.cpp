#include "iterators.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <felsorolo.h>
#include <infile.h>

#include "batches.h"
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
  iterator_base(py::handle obj, const py::object &batch_size)
      : batch(batch_of(batch_size)), src(open_source(obj)) {}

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

  // None, or a count of at least 1: ValueError, TypeError else.
  static std::size_t batch_of(const py::object &size) {
    if (size.is_none())
      return 0;
    if (!PyLong_Check(size.ptr()) || PyBool_Check(size.ptr()))
      throw py::type_error("batch_size is None or a number of records");
    const long long n = size.cast<long long>();
    if (n < 1)
      throw py::value_error("batch_size is at least 1, not " + std::to_string(n));
    return static_cast<std::size_t>(n);
  }

  const std::size_t batch; // records or balances a step, 0 for one as an object
  std::unique_ptr<source> src;
  bool busy = false;
  bool over = false;
};

class reader : public iterator_base {
public:
  reader(py::handle obj, const py::object &batch_size) : iterator_base(obj, batch_size) {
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
    if (batch != 0)
      return next_batch();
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
  // Up to `batch` records as a RecordBatch of arrays; the last one at the end
  // of the data may be shorter, and none is empty. A failure is raised at the
  // step after the records before it.
  py::object next_batch() {
    record_columns c;
    if (!at_end) {
      const py::gil_scoped_release nogil;
      for (std::size_t i = 0; i < batch; ++i) {
        x.Read(sx, dx);
        if (sx != Statusz::norm) {
          at_end = true;
          break;
        }
        c.add(dx.Asz, dx.ho, dx.be);
      }
    }
    if (!c.empty())
      return c.made();
    over = true;
    check_end(*src, x.Failure());
    throw py::stop_iteration();
  }

  infile x;
  befizetes dx;
  Statusz sx = Statusz::abnorm;
  bool at_end = false; // a batch's reads met the end of the data
};

class enumerator : public iterator_base {
public:
  enumerator(py::handle obj, const py::object &batch_size)
      : iterator_base(obj, batch_size), x(std::move(src->text())) {}
  ~enumerator() {
    const py::gil_scoped_release nogil;
    x.Zar();
  }

  py::object next() {
    const step guard(busy);
    if (over)
      throw py::stop_iteration();
    if (batch != 0)
      return next_batch();
    bool have = true;
    {
      const py::gil_scoped_release nogil;
      have = step_on();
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
  // The enumerator's next step (First, then Next until End): false at the end.
  bool step_on() {
    if (!started) {
      started = true;
      return x.Start();
    }
    if (x.End())
      return false;
    x.Next();
    return true;
  }

  // Up to `batch` balances as a BalanceBatch of arrays, as next_batch of the
  // reader.
  py::object next_batch() {
    balance_columns c;
    if (!at_end) {
      const py::gil_scoped_release nogil;
      for (std::size_t i = 0; i < batch; ++i) {
        if (!step_on()) {
          at_end = true;
          break;
        }
        const Egyenleg b = x.Current();
        c.add(b.asz, b.egynl);
      }
    }
    if (!c.empty())
      return c.made();
    over = true;
    check_end(*src, x.Failure());
    throw py::stop_iteration();
  }

  enumeration x;
  bool started = false;
  bool at_end = false; // a batch's steps met the end
};

// The methods of Reader and Enumerator, `name` the class's ("payfile.Reader"),
// `how` how one is made.
template <class T> void iterator_methods(py::class_<T> &c, const char *name, const char *how) {
  const auto self_of = [name, how](py::handle self) -> T & { return held<T>(self, name, how); };
  init_once(c, "__init__", name, "make another for another source");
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
  py::class_<reader> r(m, "Reader", R"(Reader(source, *, batch_size=None)

The records of a payment file one at a time, as the C++ reader ``infile``
gives them: each a :class:`Record` ``(Asz, ho, be)``, ``be`` the amounts as an
int32 array, until the end of the data, an empty line or a byte 26 (which end
it as for the reader). ``source`` is what :func:`balances` takes. A failure
of the reading raises :class:`Error` after the records before it; a name that
cannot be opened raises at once, as ``open`` would (FileNotFoundError, ...).
With ``batch_size``, each step gives up to that many records at once as a
:class:`RecordBatch` of arrays (``asz``, ``ho``, ``amounts``, ``offsets``, as
:func:`records` lays them out), the last one shorter.
A context manager; ``close()`` closes the file.)");
  r.def(py::init<py::handle, const py::object &>(), py::arg("source"), py::kw_only(),
        py::arg("batch_size") = py::none());
  iterator_methods(r, "payfile.Reader", "make one as payfile.Reader(source)");

  py::class_<enumerator> e(m, "Enumerator", R"(Enumerator(source, *, batch_size=None)

The balances of a payment file one at a time, as the C++ enumerator
``felsorolo`` gives them through First, Next, End and Current: each a
:class:`Balance` ``(asz, egynl)``, one a run of records with the same Asz, the
same as :func:`balances` gives; data without any record gives none. A
failure raises :class:`Error` after the balance of the records read before it.
With ``batch_size``, each step gives up to that many balances at once as a
:class:`BalanceBatch` of int32 arrays ``asz`` and ``egynl``.
A context manager; ``close()`` closes the file.)");
  e.def(py::init<py::handle, const py::object &>(), py::arg("source"), py::kw_only(),
        py::arg("batch_size") = py::none());
  iterator_methods(e, "payfile.Enumerator", "make one as payfile.Enumerator(source)");
}

} // namespace payfile_python
