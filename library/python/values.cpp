/*
 * Calls the C API on container, dict, list and comparison operands and turns each failure result
 * into `py::error_already_set`. Equality goes through `into_host`, because an operand's comparison
 * may be Python code.
 */
#include "python/values.hpp"

#include "python/thread_exit.hpp"

namespace python {

bool contains(py::handle container, py::handle item) {
    int found = PySequence_Contains(container.ptr(), item.ptr());
    if (found < 0) throw py::error_already_set();
    return found != 0;
}

// Null means either a missing key or a failed lookup, and only the error indicator tells them
// apart. The found value is borrowed from the table, so a reference is taken before returning.
py::object own_table_get(py::handle table, py::handle key, py::handle fallback) {
    PyObject* found = PyDict_GetItemWithError(table.ptr(), key.ptr());
    if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(fallback);
}

std::optional<bool> settled_truth(py::handle value) {
    PyObject* object = value.ptr();
    // A bool needs its own test: True is an instance of an int subclass, so `PyLong_CheckExact`
    // refuses it.
    if (object == Py_None || PyBool_Check(object) || PyLong_CheckExact(object) ||
        PyUnicode_CheckExact(object)) {
        return truth(value);
    }
    return std::nullopt;
}

py::dict new_dict(std::initializer_list<std::pair<py::handle, py::handle>> items) {
    auto dict = py::reinterpret_steal<py::dict>(PyDict_New());
    if (!dict) throw py::error_already_set();
    // A repeated key keeps its first place and takes the last value.
    for (const auto& [key, value] : items) {
        if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
    return dict;
}

void reverse(py::list& items) {
    if (PyList_Reverse(items.ptr()) < 0) throw py::error_already_set();
}

namespace {

bool compare(py::handle left, py::handle right, int operation) {
    // A rich comparison may return any object, not just a bool, so its truth is a second step that
    // can fail too.
    auto result = py::reinterpret_steal<py::object>(
        into_host([&] { return PyObject_RichCompare(left.ptr(), right.ptr(), operation); }));
    if (!result) throw py::error_already_set();
    return truth(result);
}

}  // namespace

bool equals(py::handle left, py::handle right) {
    return compare(left, right, Py_EQ);
}
bool differs(py::handle left, py::handle right) {
    return compare(left, right, Py_NE);
}

}  // namespace python
