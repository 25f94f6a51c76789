#include "python/paths.hpp"

#include <string_view>

#include "disk/paths.hpp"
#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/on_disk.hpp"

namespace python {
namespace {

// The host's `resolve()` is pure Python and costs more than the rest of a thumbnail hit. For a
// plain str naming an existing path, the platform's realpath gives the same absolute, link-free
// text; everything else (a `~`, a missing tail, a loop, a rebound `Path`) takes the host's way.
py::object resolved_natively(py::handle value) {
    if (!PyUnicode_CheckExact(value.ptr()) || PyUnicode_GET_LENGTH(value.ptr()) == 0) return {};
    if (PyUnicode_READ_CHAR(value.ptr(), 0) == '~' || !is_original(Global::Path)) return {};
    PyObject* encoded = PyUnicode_EncodeFSDefault(value.ptr());
    if (encoded == nullptr) {
        PyErr_Clear();
        return {};
    }
    auto bytes = py::reinterpret_steal<py::object>(encoded);
    std::string text(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    if (text.find('\0') != std::string::npos) return {};
    std::optional<std::string> resolved = on_disk([&] { return disk::real_path(text); });
    if (!resolved) return {};
    auto decoded = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(resolved->data(), static_cast<Py_ssize_t>(resolved->size())));
    if (!decoded) throw py::error_already_set();
    return make_path(decoded);
}

// Any text the path class would respell ("//", "/./", a trailing "/") is joined by the host instead.
bool spelled_as_the_path_class_keeps_it(std::string_view text) {
    if (text.size() < 2 || text.front() != '/' || text.back() == '/') return false;
    if (text.find("//") != std::string_view::npos || text.find("/./") != std::string_view::npos) return false;
    return !text.ends_with("/.");
}

}  // namespace

py::object make_path(py::handle value) {
    return call(global(Global::Path), value);
}

py::object normalise(py::handle value) {
    if (py::object fast = resolved_natively(value)) return fast;
    return call_method(call_method(make_path(value), Word::expanduser), Word::resolve);
}

py::object home_joined(const char* relative) {
    if (is_original(Global::Path)) {
        // What the path class's own home lookup reads first. Joined as text only when the path class
        // would keep it as it is spelled: absolute, no empty or "." component, no trailing "/".
        py::object environ = attribute(py::module_::import("os"), Word::environ);
        py::object home = call_method(environ, Word::get, word(Word::HOME));
        Py_ssize_t size = 0;
        const char* utf8 =
            PyUnicode_CheckExact(home.ptr()) ? PyUnicode_AsUTF8AndSize(home.ptr(), &size) : nullptr;
        if (utf8 == nullptr) PyErr_Clear();  // not text, or not encodable: the host's way below
        std::string_view text(utf8 ? utf8 : "", static_cast<std::size_t>(size));
        if (text == "/") return make_path(py::str("/{}").format(relative));
        if (spelled_as_the_path_class_keeps_it(text)) {
            return make_path(py::str("{}/{}").format(home, relative));
        }
    }
    py::object path = call_method(global("Path"), Word::home);
    py::str components(relative);
    for (py::handle component : components.attr("split")("/")) path = joined(path, component);
    return path;
}

py::str text_of(py::handle value) {
    py::object text = detail::checked(into_host([&] { return PyObject_Str(value.ptr()); }));
    return py::reinterpret_steal<py::str>(text.release());
}

bool exists(py::handle path) {
    return truth(call_method(path, Word::exists));
}
bool is_file(py::handle path) {
    return truth(call_method(path, Word::is_file));
}
bool is_dir(py::handle path) {
    return truth(call_method(path, Word::is_dir));
}

bool is_eligible_image(py::handle path) {
    return is_file(path) && truth(call(global(Global::is_image), path));
}

std::optional<py::object> selected_image(py::handle element) {
    expect_str_or_none(element);
    py::object source = normalise(element);
    if (!is_eligible_image(source)) return std::nullopt;
    return source;
}

bool same_resolved_path(py::handle a, py::handle b) {
    py::str resolved_a = text_of(call_method(a, Word::resolve));
    py::str resolved_b = text_of(call_method(b, Word::resolve));
    return resolved_a.equal(resolved_b);
}

py::object fs_path(py::handle path) {
    return detail::checked(into_host([&] { return PyOS_FSPath(path.ptr()); }));
}

IdentityRead identity_of(py::handle path) {
    std::string bytes = fs_bytes(path);
    return on_disk([&] { return disk::file_identity(bytes); });
}

std::string fs_bytes(py::handle path) {
    // The path's own __fspath__ is run first, as host code; the encoding runs none.
    py::object text = fs_path(path);
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(text.ptr(), &encoded)) throw py::error_already_set();
    auto bytes = py::reinterpret_steal<py::bytes>(encoded);
    return std::string(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
}

}  // namespace python
