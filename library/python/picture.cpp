#include "python/picture.hpp"

namespace python {
namespace {

// What the interpreter does when an exception is raised while another is handled: the handled one
// becomes the new one's `__context__`, unless that would close a loop of contexts.
void chain(py::handle raised, py::handle handled) {
    if (!raised || !handled || raised.is(handled)) return;
    PyObject* link = handled.ptr();
    for (;;) {
        PyObject* context = PyException_GetContext(link);  // new reference or nullptr
        if (context == nullptr) break;
        Py_DECREF(context);  // only its identity is needed; `link` keeps it alive
        if (context == raised.ptr()) {
            PyException_SetContext(link, nullptr);
            break;
        }
        link = context;
    }
    PyException_SetContext(raised.ptr(), Py_NewRef(handled.ptr()));
}

}  // namespace

void leave_after_error(py::handle exit, py::error_already_set& error) {
    py::handle type = error.type();
    py::handle value = error.value();
    py::handle traceback = error.trace();
    try {
        call(exit, type ? type : py::none(), value ? value : py::none(), traceback ? traceback : py::none());
    } catch (py::error_already_set& raised) {
        chain(raised.value(), value);
        throw;
    }
    throw error;
}

}  // namespace python
