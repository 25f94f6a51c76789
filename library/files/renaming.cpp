#include "files/files.hpp"

namespace files {

py::object rename_file(const host::Args&) { host::raise(host::Error::not_implemented, "rename_file"); }

}  // namespace files
