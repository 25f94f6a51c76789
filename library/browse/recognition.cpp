#include "browse/recognition.hpp"

#include "browse/browse.hpp"
#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/text.hpp"
#include "python/values.hpp"

namespace browse {

bool is_image_suffix(py::handle lowered) {
    return python::contains(python::global(python::Global::IMAGE_SUFFIXES), lowered);
}

py::object component_suffix(py::handle name) {
    Py_ssize_t dot = python::last_index_of(name, '.');
    if (0 < dot && dot < python::length(name) - 1) return python::tail(name, dot);
    return py::reinterpret_borrow<py::object>(python::word(python::Word::empty));
}

bool has_image_suffix(py::handle name) {
    return is_image_suffix(python::lower(component_suffix(name)));
}

// Recognises an image by its suffix alone; the file need not exist and is never opened.
py::object is_image(const python::Args& args) {
    py::object suffix = python::lower(python::attribute(args[0], python::Word::suffix));
    return py::bool_(is_image_suffix(suffix));
}

}  // namespace browse
