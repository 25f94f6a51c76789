/*
 * Normalises the path before testing it, so check, error text and result concern one target.
 */
#include "view/eligibility.hpp"

#include "python/paths.hpp"

namespace view {

py::object eligible_image(py::handle path) {
    py::object target = python::normalise(path);
    if (!python::is_eligible_image(target))
        python::raise(python::Error::file_not_found, python::text_of(target));
    return target;
}

}  // namespace view
