// The host's path services, reached through the namespace's `Path`.
#pragma once

#include <optional>
#include <string>

#include "disk/paths.hpp"
#include "python/python.hpp"

namespace python {

// `Path(value)`: a path object, or the path class's own TypeError.
py::object make_path(py::handle value);

// `Path(value).expanduser().resolve()`: absolute, `~` expanded, links resolved non-strictly.
py::object normalise(py::handle value);

// `Path.home()` joined with `relative` (components separated by "/"), as `Path.home() / a / b` gives
// it; read straight from the environment's HOME while the namespace holds the module's own `Path`.
py::object home_joined(const char* relative);

// `str(value)`.
py::str text_of(py::handle value);

// The path tests, links followed; missing entries give false.
bool exists(py::handle path);
bool is_file(py::handle path);
bool is_dir(py::handle path);

// An existing regular file that the namespace's `is_image` accepts (asked only for such files).
bool is_eligible_image(py::handle path);

// The normalised image that one element of a `paths` selection names, or nothing when it is not an
// eligible image. The element is checked here, when the loop reaches it, so that the elements
// before a bad one have been handled: exactly a str, or None (which the path class refuses).
std::optional<py::object> selected_image(py::handle element);

// Whether two paths resolve to the same path string.
bool same_resolved_path(py::handle a, py::handle b);

// `os.fspath(value)`: the str or bytes of a path-like value, or the host's TypeError.
py::object fs_path(py::handle path);

using disk::FileIdentity;
using disk::IdentityRead;

// What a path-like value names now, links followed, or the errno of the status read.
IdentityRead identity_of(py::handle path);

// The file-system bytes of a path-like value (os.fsencode of os.fspath).
std::string fs_bytes(py::handle path);

}  // namespace python
