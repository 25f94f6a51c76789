// The file-system calls of a thumbnail-cache hit, made natively while the namespace holds the host's
// own `Path`; otherwise, and whenever the native call meets anything unusual, the host's calls are
// made instead, so that results and errors are the host's own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

#include "python/python.hpp"

namespace python {

// `folder.mkdir(mode=mode, parents=True, exist_ok=True)`.
void make_folders(py::handle folder, mode_t mode);

// `path.read_bytes()` when `path.is_file()` and `path.stat().st_size` is at most `at_most`, else
// nothing; natively while the namespace holds the host's own `Path`. A larger file is never read.
std::optional<py::object> read_if_file(py::handle path, std::size_t at_most);

// The same through the path object's own methods alone, for a path the host chose.
std::optional<py::object> read_if_file_as_asked(py::handle path, std::size_t at_most);

}  // namespace python
