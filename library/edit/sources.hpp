// The sources of a batch edit: which elements of `paths` name one, and whether an output is one.
#pragma once

#include "host/python.hpp"

#include <optional>

namespace edit {

// The normalised source that one element of `paths` names, or nothing when it is not an eligible
// image. The element is checked only here, when the loop reaches it, so that the elements before a
// bad one have been handled.
std::optional<py::object> eligible_source(py::handle element);

// Whether two paths resolve to the same path string.
bool same_resolved_path(py::handle a, py::handle b);

}  // namespace edit
