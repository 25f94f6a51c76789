#include "edit/edit.hpp"

namespace edit {

py::object rotate_files(const host::Args&) { host::raise(host::Error::not_implemented, "rotate_files"); }

}  // namespace edit
