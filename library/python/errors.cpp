/*
 * Carries failures between C++ and the interpreter in both directions. The raising functions set
 * the Python error first and then throw `py::error_already_set`, which picks up the pending error.
 * On the way back to the host, `set_error_from_current_exception` turns the C++ exception in
 * flight into a pending Python error again.
 */
#include <cstring>
#include <new>
#include <stdexcept>

#include "python/python.hpp"

#if PY_VERSION_HEX >= 0x030D0000
extern "C" PyAPI_FUNC(void) _PyTraceback_Add(const char*, const char*, int);
#endif

namespace python {

PyObject* exception_class(Error kind) {
    switch (kind) {
        case Error::value:
            return PyExc_ValueError;
        case Error::type:
            return PyExc_TypeError;
        case Error::key:
            return PyExc_KeyError;
        case Error::file_not_found:
            return PyExc_FileNotFoundError;
        case Error::file_exists:
            return PyExc_FileExistsError;
        case Error::not_implemented:
            return PyExc_NotImplementedError;
    }
    return PyExc_SystemError;
}

void raise(Error kind, py::handle argument) {
    PyObject* type = exception_class(kind);
    // Instantiated here so that a tuple argument stays one argument.
    PyObject* instance = PyObject_CallOneArg(type, argument.ptr());
    // When the constructor itself failed, its own error is already pending and is the one thrown
    // below.
    if (instance != nullptr) {
        PyErr_SetObject(type, instance);
        Py_DECREF(instance);
    }
    throw py::error_already_set();
}

void raise(Error kind, const char* message) {
    py::str text(message);
    raise(kind, text);
}

void raise_os_error(int err, py::handle filename) {
    // The next call reads the number from `errno`, not from an argument. For EINTR it runs pending
    // signal handlers first, and an exception from one of them takes the place of the OSError.
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw py::error_already_set();
}

void raise_os_error(int err, py::handle filename, py::handle filename2, py::handle said) {
    py::str text = py::str("{}; {}").format(std::strerror(err), said);
    // OSError(errno, text, filename, winerror, filename2) is the subclass that the errno maps to.
    auto error = py::reinterpret_steal<py::object>(
        PyObject_CallFunction(PyExc_OSError, "iOOiO", err, text.ptr(), filename.ptr(), 0, filename2.ptr()));
    // ENOENT, for one, has produced a FileNotFoundError, so the type is taken from the instance.
    if (error) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// Call only inside a catch block: a bare `throw;` with nothing in flight ends the process. The
// handlers go from specific to general, since the types named first derive from `std::exception`
// too.
void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (py::builtin_exception& error) {
        error.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_SystemError, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

bool truth(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

void expect_str_or_none(py::handle value) {
    // An instance of a `str` subclass is refused as well.
    if (value.is_none() || PyUnicode_CheckExact(value.ptr())) return;
    PyErr_Format(PyExc_TypeError, "Expected %.42s, got %.200s", "str", Py_TYPE(value.ptr())->tp_name);
    throw py::error_already_set();
}

void add_traceback_entry(const char* function) {
    _PyTraceback_Add(function, "tovrel_image_viewer/library", 1);
}

}  // namespace python
