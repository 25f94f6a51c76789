/*
 * Works on paths by calling the Python objects themselves; Path and is_image come from global() at
 * each call, so a replacement bound in the module's namespace is used from then on.
 */
#include "host/paths.hpp"

#include "host/namespace.hpp"

namespace host {

py::object make_path(py::handle value) { return global("Path")(value); }

py::object normalise(py::handle value) {
    // expanduser goes first, since resolve would take a leading ~ for an ordinary folder name.
    return make_path(value).attr("expanduser")().attr("resolve")();
}

py::str text_of(py::handle value) { return py::str(value); }

py::object call_method(py::handle object, const char* name) { return object.attr(name)(); }

bool exists(py::handle path) { return truth(call_method(path, "exists")); }
bool is_file(py::handle path) { return truth(call_method(path, "is_file")); }
bool is_dir(py::handle path) { return truth(call_method(path, "is_dir")); }

bool is_eligible_image(py::handle path) {
    return is_file(path) && truth(global("is_image")(path));
}

std::string fs_bytes(py::handle path) {
    PyObject* encoded = nullptr;
    // Accepts str, bytes and path-like objects, and hands over a new bytes object that the wrapper
    // below releases.
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw py::error_already_set();
    auto bytes = py::reinterpret_steal<py::bytes>(encoded);
    return std::string(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
}

}  // namespace host
