#include "view/view.hpp"

namespace view {

py::object open_oriented(const host::Args&) { host::raise(host::Error::not_implemented, "open_oriented"); }

py::object media_type(const host::Args&) { host::raise(host::Error::not_implemented, "media_type"); }

}  // namespace view
