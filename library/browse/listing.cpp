#include "browse/browse.hpp"

namespace browse {

py::object list_dir(const host::Args&) { host::raise(host::Error::not_implemented, "list_dir"); }

}  // namespace browse
