/*
 * Small text operations that read a str's own storage instead of calling its Python methods.
 * Lower-casing and dot-stripping do so only for an exact str and otherwise call the value's own
 * method, so a subclass's override still runs. The helpers that measure, index or slice make no
 * such check: their callers must pass a str.
 */
#include "python/text.hpp"

#include <cstring>

#include "python/calls.hpp"

namespace python {

bool is_exact_str(py::handle value) {
    return PyUnicode_CheckExact(value.ptr());
}

py::object lower(py::handle value) {
    if (!is_exact_str(value) || !PyUnicode_IS_ASCII(value.ptr())) return call_method(value, Word::lower);
    // ASCII text lower-cases byte by byte, as the full case mapping does for those characters.
    Py_ssize_t size = PyUnicode_GET_LENGTH(value.ptr());
    const Py_UCS1* data = PyUnicode_1BYTE_DATA(value.ptr());
    Py_ssize_t first_upper = 0;
    while (first_upper < size && !(data[first_upper] >= 'A' && data[first_upper] <= 'Z')) ++first_upper;
    // Nothing to change, the empty string included: the same object goes back with a new
    // reference.
    if (first_upper == size) return py::reinterpret_borrow<py::object>(value);
    // At least one character remains here, so this is a fresh string that may still be written to;
    // the 127 limit gives it one byte per character.
    auto lowered = py::reinterpret_steal<py::object>(PyUnicode_New(size, 127));
    if (!lowered) throw py::error_already_set();
    Py_UCS1* out = PyUnicode_1BYTE_DATA(lowered.ptr());
    std::memcpy(out, data, static_cast<std::size_t>(first_upper));
    // For "abCD", `first_upper` is 2: "ab" was copied whole, and 'C' (67) becomes 'c' (99) here.
    for (Py_ssize_t i = first_upper; i < size; ++i) {
        Py_UCS1 c = data[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<Py_UCS1>(c + ('a' - 'A')) : c;
    }
    return lowered;
}

bool is_exact_ascii(py::handle value) {
    return is_exact_str(value) && PyUnicode_IS_ASCII(value.ptr());
}

py::object lstrip_dots(py::handle value) {
    if (!is_exact_str(value)) return call_method(value, Word::lstrip, word(Word::dot));
    Py_ssize_t size = PyUnicode_GET_LENGTH(value.ptr());
    Py_ssize_t first = 0;
    while (first < size && PyUnicode_READ_CHAR(value.ptr(), first) == '.') ++first;
    if (first == 0) return py::reinterpret_borrow<py::object>(value);
    // "..a" gives "a", and a text of dots alone gives the empty string.
    return tail(value, first);
}

bool is_ascii_text(py::handle text, const char* ascii) {
    return PyUnicode_CompareWithASCIIString(text.ptr(), ascii) == 0;
}

Py_ssize_t length(py::handle text) {
    return PyUnicode_GET_LENGTH(text.ptr());
}

Py_ssize_t last_index_of(py::handle text, char character) {
    Py_ssize_t end = PyUnicode_GET_LENGTH(text.ptr());
    // Direction -1 searches from the end: '.' in "a.b.c" gives 3. An absent character gives -1,
    // which is returned as it is, while -2 means a pending error.
    Py_ssize_t index = PyUnicode_FindChar(text.ptr(), static_cast<Py_UCS4>(character), 0, end, -1);
    if (index == -2) throw py::error_already_set();
    return index;
}

py::str tail(py::handle text, Py_ssize_t start) {
    Py_ssize_t end = PyUnicode_GET_LENGTH(text.ptr());
    auto part = py::reinterpret_steal<py::str>(PyUnicode_Substring(text.ptr(), start, end));
    if (!part) throw py::error_already_set();
    return part;
}

bool starts_with(py::handle text, char character) {
    // The length is tested first because an empty text has no character to read.
    return PyUnicode_GET_LENGTH(text.ptr()) > 0 &&
           PyUnicode_READ_CHAR(text.ptr(), 0) == static_cast<Py_UCS4>(character);
}

bool ends_with(py::handle text, char character) {
    Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
    return size > 0 && PyUnicode_READ_CHAR(text.ptr(), size - 1) == static_cast<Py_UCS4>(character);
}

py::str concat(py::handle left, py::handle right) {
    auto joined = py::reinterpret_steal<py::str>(PyUnicode_Concat(left.ptr(), right.ptr()));
    if (!joined) throw py::error_already_set();
    return joined;
}

}  // namespace python
