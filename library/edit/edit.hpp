// Batch image edits: destination naming, saving and format keys, rotation, resizing, conversion.
#pragma once

#include "python/python.hpp"

namespace edit {

py::object destination(const python::Args& args);
py::object save_image(const python::Args& args);
py::object fmt_key(const python::Args& args);
py::object rotate_files(const python::Args& args);
py::object resize_files(const python::Args& args);
py::object convert_files(const python::Args& args);

}  // namespace edit
