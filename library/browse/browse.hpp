// Folder browsing: what counts as an image, listings and their order, home and new folders.
#pragma once

#include "host/python.hpp"

namespace browse {

py::object is_image(const host::Args& args);
py::object list_dir(const host::Args& args);
py::object sort_files(const host::Args& args);
py::object home_folder(const host::Args& args);
py::object make_folder(const host::Args& args);

}  // namespace browse
