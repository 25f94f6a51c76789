#include "files/files.hpp"

namespace files {

py::object apply_rename_pattern(const host::Args&) { host::raise(host::Error::not_implemented, "apply_rename_pattern"); }

}  // namespace files
