// The one doorway to the interpreter: every other folder includes this header, never Python.h.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <pybind11/pybind11.h>

#include <cstddef>

namespace py = pybind11;

namespace python {

// The bound arguments of one call, in parameter order. Borrowed from the caller for the call's length.
class Args {
public:
    Args(PyObject* const* items, std::size_t size) : items_(items), size_(size) {}
    py::handle operator[](std::size_t index) const { return items_[index]; }
    std::size_t size() const { return size_; }

private:
    PyObject* const* items_;
    std::size_t size_;
};

// A body: one module function as the host sees it.
using Body = py::object (*)(const Args&);

// The exception classes a body raises by name.
enum class Error {
    value,
    type,
    key,
    file_not_found,
    file_exists,
    not_implemented,
};

PyObject* exception_class(Error kind);

// Raises `kind` with one argument (a message or a path string), as `raise Kind(argument)` would.
[[noreturn]] void raise(Error kind, py::handle argument);
[[noreturn]] void raise(Error kind, const char* message);

// Raises the OSError subclass that `err` maps to, with `filename` attached, as the host's own calls do.
[[noreturn]] void raise_os_error(int err, py::handle filename);

// The same with both file names, its text followed by `said` (where a file went that the names
// alone would not say).
[[noreturn]] void raise_os_error(int err, py::handle filename, py::handle filename2, py::handle said);

// Turns the C++ exception being handled into a pending Python error.
void set_error_from_current_exception() noexcept;

// The host's truth test of a value; a failing __bool__ raises.
bool truth(py::handle value);

// Exact-str-or-None check: "Expected str, got <type>" for anything else, subclasses of str included.
void expect_str_or_none(py::handle value);

// Adds a traceback entry naming `function` to the pending error.
void add_traceback_entry(const char* function);

}  // namespace python
