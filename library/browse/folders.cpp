#include "browse/browse.hpp"

namespace browse {

py::object home_folder(const host::Args&) { host::raise(host::Error::not_implemented, "home_folder"); }

py::object make_folder(const host::Args&) { host::raise(host::Error::not_implemented, "make_folder"); }

}  // namespace browse
