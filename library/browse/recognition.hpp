// Image recognition by suffix, shared by the listing and the type order.
#pragma once

#include "python/python.hpp"

namespace browse {

// Whether a lower-cased suffix is one of the namespace's current IMAGE_SUFFIXES.
bool is_image_suffix(py::handle lowered);

// The suffix of one path component (an exact str with no separator), by the path class's rule:
// from the last "." when that dot is neither the first nor the last character, else empty.
py::object component_suffix(py::handle name);

// `is_image(Path(name))` for one path component, answered without a path object.
bool has_image_suffix(py::handle name);

}  // namespace browse
