// The name key, shared by the listing's folders and sort_files.
#pragma once

#include "host/python.hpp"

namespace browse {

// `row[name_key].lower()`.
py::object lowered_name(py::handle row, py::handle name_key);

}  // namespace browse
