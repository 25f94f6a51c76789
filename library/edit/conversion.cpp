#include "edit/edit.hpp"

namespace edit {

py::object convert_files(const host::Args&) { host::raise(host::Error::not_implemented, "convert_files"); }

}  // namespace edit
