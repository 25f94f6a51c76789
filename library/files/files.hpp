// File management: renaming, rename patterns, deletion.
#pragma once

#include "python/python.hpp"

namespace files {

py::object rename_file(const python::Args& args);
py::object apply_rename_pattern(const python::Args& args);
py::object delete_files(const python::Args& args);

}  // namespace files
