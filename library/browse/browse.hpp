// Folder browsing: what counts as an image, listings and their order, home and new folders.
#pragma once

#include "python/python.hpp"

namespace browse {

py::object is_image(const python::Args& args);
py::object list_dir(const python::Args& args);
py::object sort_files(const python::Args& args);
py::object home_folder(const python::Args& args);
py::object make_folder(const python::Args& args);

}  // namespace browse
