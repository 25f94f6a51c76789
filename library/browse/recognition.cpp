#include "browse/recognition.hpp"

#include "browse/browse.hpp"
#include "host/calls.hpp"
#include "host/namespace.hpp"
#include "host/text.hpp"
#include "host/values.hpp"

namespace browse {

bool is_image_suffix(py::handle lowered) {
    return host::contains(host::global(host::Global::IMAGE_SUFFIXES), lowered);
}

py::object component_suffix(py::handle name) {
    Py_ssize_t dot = host::last_index_of(name, '.');
    if (0 < dot && dot < host::length(name) - 1) return host::tail(name, dot);
    return py::reinterpret_borrow<py::object>(host::word(host::Word::empty));
}

bool has_image_suffix(py::handle name) {
    return is_image_suffix(host::lower(component_suffix(name)));
}

// Recognises an image by its suffix alone; the file need not exist and is never opened.
py::object is_image(const host::Args& args) {
    py::object suffix = host::lower(host::attribute(args[0], host::Word::suffix));
    return py::bool_(is_image_suffix(suffix));
}

}  // namespace browse
