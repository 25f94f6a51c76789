#include "python/numbers.hpp"

namespace python {

py::int_ integer(py::handle value) {
    // What int(value) calls; py::int_(value) would keep an int subclass as it is.
    PyObject* result = PyNumber_Long(value.ptr());
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::int_>(result);
}

}  // namespace python
