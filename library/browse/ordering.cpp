#include "browse/browse.hpp"

namespace browse {

py::object sort_files(const host::Args&) { host::raise(host::Error::not_implemented, "sort_files"); }

}  // namespace browse
