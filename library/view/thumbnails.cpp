#include "view/view.hpp"

namespace view {

py::object thumb_cache_dir(const host::Args&) { host::raise(host::Error::not_implemented, "thumb_cache_dir"); }

py::object thumbnail_bytes(const host::Args&) { host::raise(host::Error::not_implemented, "thumbnail_bytes"); }

}  // namespace view
