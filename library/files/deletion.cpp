#include "files/files.hpp"
#include "python/calls.hpp"
#include "python/paths.hpp"

namespace files {

// Unlinks the selected image files, links followed; anything else in the selection is passed over.
py::object delete_files(const python::Args& args) {
    py::list removed;
    for (py::handle element : python::items(args[0])) {
        std::optional<py::object> source = python::selected_image(element);
        if (!source) continue;  // missing, a folder, or not an image
        python::call_method(*source, python::Word::unlink);
        removed.append(python::text_of(*source));
    }
    return removed;
}

}  // namespace files
