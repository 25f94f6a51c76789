#include "edit/edit.hpp"

namespace edit {

py::object save_image(const host::Args&) { host::raise(host::Error::not_implemented, "save_image"); }

py::object fmt_key(const host::Args&) { host::raise(host::Error::not_implemented, "fmt_key"); }

}  // namespace edit
