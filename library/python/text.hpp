// The host's text services on str values, with native shortcuts where the result is the same.
#pragma once

#include "python/python.hpp"

namespace python {

// Exactly a host str, not a subclass: the values whose methods cannot have been replaced.
bool is_exact_str(py::handle value);

// `value.lower()`: full Unicode lower-casing, done natively for an ASCII str.
py::object lower(py::handle value);

// Whether `value` is an exact str of ASCII text, whose `lower()` folds A-Z alone.
bool is_exact_ascii(py::handle value);

// `value.lstrip(".")`: done natively for an exact str.
py::object lstrip_dots(py::handle value);

// Whether an exact str is exactly the text `ascii`, as `==` tells it.
bool is_ascii_text(py::handle text, const char* ascii);

// For an exact str: its length in code points, the index of the last `character` (-1 if none),
// and the part from `start` to the end.
Py_ssize_t length(py::handle text);
Py_ssize_t last_index_of(py::handle text, char character);
py::str tail(py::handle text, Py_ssize_t start);

// Whether an exact str begins, or ends, with `character`.
bool starts_with(py::handle text, char character);
bool ends_with(py::handle text, char character);

// `left + right` for two exact str values.
py::str concat(py::handle left, py::handle right);

}  // namespace python
