// The file-system calls of a thumbnail-cache hit, made natively while the namespace holds the host's
// own `Path`; otherwise, and whenever the native call meets anything unusual, the host's calls are
// made instead, so that results and errors are the host's own.
#pragma once

#include <sys/types.h>

#include <optional>

#include "python/python.hpp"

namespace python {

// `folder.mkdir(mode=mode, parents=True, exist_ok=True)`.
void make_folders(py::handle folder, mode_t mode);

// `path.read_bytes()` when `path.is_file()`, else nothing.
std::optional<py::object> read_if_file(py::handle path);

}  // namespace python
