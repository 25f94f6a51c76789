// The name key, shared by the listing's folders and sort_files.
#pragma once

#include "python/key_function.hpp"

namespace browse {

// `row[name_key].lower()`, as the sort holds it.
python::SortKey lowered_name(py::handle row, py::handle name_key);

}  // namespace browse
