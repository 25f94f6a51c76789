#include "browse/browse.hpp"
#include "host/calls.hpp"
#include "host/namespace.hpp"
#include "host/paths.hpp"

namespace browse {

// Where browsing starts: the user's pictures folder when there is one, else the home folder.
py::object home_folder(const host::Args&) {
    py::object pictures = host::call_method(host::global(host::Global::Path), host::Word::home) /
                          host::word(host::Word::Pictures);
    if (host::is_dir(pictures)) return host::text_of(pictures);
    return host::text_of(host::call_method(host::global(host::Global::Path), host::Word::home));
}

// Creates one new folder from a typed name, reduced to its last component, inside `parent`.
py::object make_folder(const host::Args& args) {
    py::handle parent = args[0];
    py::handle name = args[1];
    py::object root = host::normalise(parent);
    py::object cleaned = host::make_path(name).attr("name");
    if (!host::truth(cleaned)) host::raise(host::Error::value, "bad name");
    py::object folder = root / cleaned;
    folder.attr("mkdir")(py::arg("parents") = false, py::arg("exist_ok") = false);
    return host::text_of(folder);
}

}  // namespace browse
