#include "edit/edit.hpp"

namespace edit {

py::object destination(const host::Args&) { host::raise(host::Error::not_implemented, "destination"); }

}  // namespace edit
