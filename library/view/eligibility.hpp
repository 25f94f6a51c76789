// The one gate in front of every function here that is given the path of an image to show.
#pragma once

#include "python/python.hpp"

namespace view {

// The path normalised (`~` expanded, absolute, links resolved); FileNotFoundError with its text
// unless it names an existing regular file that `is_image` accepts.
py::object eligible_image(py::handle path);

}  // namespace view
