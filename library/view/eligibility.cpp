#include "view/eligibility.hpp"

#include "host/paths.hpp"

namespace view {

py::object eligible_image(py::handle path) {
    py::object target = host::normalise(path);
    if (!host::is_eligible_image(target)) host::raise(host::Error::file_not_found, host::text_of(target));
    return target;
}

}  // namespace view
