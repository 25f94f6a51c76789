/*
 * Hands the exception to a context manager's exit callable, then throws it again whatever that
 * call returns.
 */
#include "host/picture.hpp"

namespace host {

void leave_after_error(py::handle exit, py::error_already_set& error) {
    py::handle type = error.type();
    py::handle value = error.value();
    py::handle traceback = error.trace();
    exit(type ? type : py::none(), value ? value : py::none(), traceback ? traceback : py::none());
    throw error;
}

}  // namespace host
