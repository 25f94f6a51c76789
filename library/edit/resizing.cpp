#include "edit/edit.hpp"

namespace edit {

py::object resize_files(const host::Args&) { host::raise(host::Error::not_implemented, "resize_files"); }

}  // namespace edit
