// Batch image edits: destination naming, saving and format keys, rotation, resizing, conversion.
#pragma once

#include "host/python.hpp"

namespace edit {

py::object destination(const host::Args& args);
py::object save_image(const host::Args& args);
py::object fmt_key(const host::Args& args);
py::object rotate_files(const host::Args& args);
py::object resize_files(const host::Args& args);
py::object convert_files(const host::Args& args);

}  // namespace edit
