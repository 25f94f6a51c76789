#include "view/view.hpp"

namespace view {

py::object display_source(const host::Args&) { host::raise(host::Error::not_implemented, "display_source"); }

}  // namespace view
