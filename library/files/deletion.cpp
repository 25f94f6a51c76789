#include "files/files.hpp"

namespace files {

py::object delete_files(const host::Args&) { host::raise(host::Error::not_implemented, "delete_files"); }

}  // namespace files
