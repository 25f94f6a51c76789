/*
 * Turns one batch element into a usable image path or nothing, and compares paths by their
 * resolved text.
 */
#include "edit/sources.hpp"

#include "host/paths.hpp"

namespace edit {

std::optional<py::object> eligible_source(py::handle element) {
    host::expect_str_or_none(element);
    py::object source = host::normalise(element);
    if (!host::is_eligible_image(source)) return std::nullopt;
    return source;
}

bool same_resolved_path(py::handle a, py::handle b) {
    // Only the resolved text counts, so two hard links to one file compare as different.
    py::str resolved_a = host::text_of(host::call_method(a, "resolve"));
    py::str resolved_b = host::text_of(host::call_method(b, "resolve"));
    return resolved_a.equal(resolved_b);
}

}  // namespace edit
