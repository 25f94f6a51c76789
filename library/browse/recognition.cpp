#include "browse/browse.hpp"

namespace browse {

py::object is_image(const host::Args&) { host::raise(host::Error::not_implemented, "is_image"); }

}  // namespace browse
