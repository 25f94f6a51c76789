// File management: renaming, rename patterns, deletion.
#pragma once

#include "host/python.hpp"

namespace files {

py::object rename_file(const host::Args& args);
py::object apply_rename_pattern(const host::Args& args);
py::object delete_files(const host::Args& args);

}  // namespace files
