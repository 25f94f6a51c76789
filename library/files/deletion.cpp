#include <cerrno>

#include "files/files.hpp"
#include "python/calls.hpp"
#include "python/paths.hpp"

namespace files {
namespace {

// A removal that a share performed and then answered with an error (its reply lost, timed out) is
// done: the name is free afterwards. FileNotFoundError stays what it is, as for a file that went
// between the look and the unlink, which the unlink cannot tell apart.
void unlink_judged(py::handle source) {
    try {
        python::call_method(source, python::Word::unlink);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_FileNotFoundError)) throw;
        python::IdentityRead now = python::identity_of(source);
        if (now.identity || now.error != ENOENT) throw;
    }
}

}  // namespace

// Unlinks the selected image files, links followed; anything else in the selection is passed over.
py::object delete_files(const python::Args& args) {
    py::list removed;
    for (py::handle element : python::items(args[0])) {
        std::optional<py::object> source = python::selected_image(element);
        if (!source) continue;  // missing, a folder, or not an image
        unlink_judged(*source);
        removed.append(python::text_of(*source));
    }
    return removed;
}

}  // namespace files
