#include "browse/browse.hpp"
#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/paths.hpp"

namespace browse {

// Where browsing starts: the user's pictures folder when there is one, else the home folder.
py::object home_folder(const python::Args&) {
    py::object pictures = python::call_method(python::global(python::Global::Path), python::Word::home) /
                          python::word(python::Word::Pictures);
    if (python::is_dir(pictures)) return python::text_of(pictures);
    return python::text_of(python::call_method(python::global(python::Global::Path), python::Word::home));
}

// Creates one new folder from a typed name, reduced to its last component, inside `parent`.
py::object make_folder(const python::Args& args) {
    py::handle parent = args[0];
    py::handle name = args[1];
    py::object root = python::normalise(parent);
    py::object cleaned = python::attribute(python::make_path(name), python::Word::name);
    if (!python::truth(cleaned)) python::raise(python::Error::value, "bad name");
    py::object folder = python::joined(root, cleaned);
    python::call_method_with_keywords(folder, python::Word::mkdir,
                                      {python::Word::parents, python::Word::exist_ok}, py::bool_(false),
                                      py::bool_(false));
    return python::text_of(folder);
}

}  // namespace browse
