#include "view/view.hpp"

namespace view {

py::object file_info(const host::Args&) { host::raise(host::Error::not_implemented, "file_info"); }

}  // namespace view
