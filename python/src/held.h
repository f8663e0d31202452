#ifndef PAYFILE_PYTHON_HELD_H
#define PAYFILE_PYTHON_HELD_H

// The C++ object that an instance of a bound class holds. Python can make an
// instance without running its __init__ (Reader.__new__(Reader)), which then
// holds none, and can run __init__ again on one made, which pybind11 would
// ignore: the methods reach their object through held(), and init_once()
// makes a second __init__ raise.

#include <pybind11/pybind11.h>

#include <string>
#include <typeinfo>

namespace payfile_python {

namespace py = pybind11;

// Whether `self`, an instance of T, holds its T.
template <class T> bool holds(py::handle self) {
  auto *inst = reinterpret_cast<py::detail::instance *>(self.ptr());
  return inst->get_value_and_holder(py::detail::get_type_info(typeid(T))).holder_constructed();
}

// The T that `self` holds. Throws TypeError when `self` is not a T, or is one
// that holds none: "payfile.Reader is not initialised: <how>", `how` telling
// how one is made.
template <class T> T &held(py::handle self, const char *name, const char *how) {
  if (!py::isinstance<T>(self))
    throw py::type_error(std::string(name) + "'s methods take a " + name + ", not " +
                         Py_TYPE(self.ptr())->tp_name);
  if (!holds<T>(self))
    throw py::type_error(std::string(name) + " is not initialised: " + how);
  return self.cast<T &>();
}

// Wraps the method `method` of `c` that makes the object (__init__, or
// __setstate__ of a pickled one), so that it raises
// TypeError "<name> is initialised already: <again>" on an instance that
// holds its object already. The wrapper's own name is `method` (a name in
// double underscores) without them: pybind11 takes a function named
// __init__ or __setstate__ for a constructor, and ignores it on such an
// instance before it runs. The arguments go on to the method as given.
template <class T>
void init_once(py::class_<T> &c, const char *method, const char *name, const char *again) {
  const py::object make = c.attr(method);
  const std::string twice = std::string(name) + " is initialised already: " + again;
  std::string bare = method;
  bare = bare.substr(2, bare.size() - 4);
  c.attr(method) = py::cpp_function(
      [make, twice](py::handle self, const py::args &args, const py::kwargs &kwargs) {
        if (py::isinstance<T>(self) && holds<T>(self))
          throw py::type_error(twice);
        make(self, *args, **kwargs);
      },
      py::name(bare.c_str()), py::is_method(c));
}

} // namespace payfile_python

#endif
