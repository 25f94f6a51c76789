#include "files/files.hpp"
#include "host/calls.hpp"
#include "host/paths.hpp"

namespace files {

// Unlinks the selected image files, links followed; anything else in the selection is passed over.
py::object delete_files(const host::Args& args) {
    py::list removed;
    for (py::handle element : args[0]) {
        std::optional<py::object> source = host::selected_image(element);
        if (!source) continue;  // missing, a folder, or not an image
        host::call_method(*source, host::Word::unlink);
        removed.append(host::text_of(*source));
    }
    return removed;
}

}  // namespace files
