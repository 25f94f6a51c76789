#include "edit/edit.hpp"
#include "host/atomic_write.hpp"
#include "host/namespace.hpp"
#include "host/paths.hpp"
#include "host/picture.hpp"

namespace edit {
namespace {

constexpr const char* kept_folder_name = "OXA originals";

bool is_quarter_or_half_turn(py::handle degrees) {
    return py::make_tuple(90, -90, 180, 270).contains(degrees);
}

// A byte-for-byte copy of the file as it is before the turn, under a name that never replaces an
// earlier copy. A copy that fails part-way is removed, so no torn file stands under an original's name.
void keep_original(py::handle source) {
    py::object parent = source.attr("parent");
    py::object kept = parent / py::str(kept_folder_name);
    kept.attr("mkdir")(py::arg("exist_ok") = true);
    py::object copy = host::global("_destination")(source, host::text_of(kept), py::none(), "rename");
    host::copy_whole_or_not(copy, [&] { host::global("shutil").attr("copy2")(source, copy); });
}

}  // namespace

// Turns each image clockwise by `degrees` and writes it back into its own file.
py::object rotate_files(const host::Args& args) {
    py::handle paths = args[0], degrees = args[1], keep = args[2];
    if (!is_quarter_or_half_turn(degrees)) {
        host::raise(host::Error::value, "degrees must be 90, -90, 180, or 270");
    }
    py::list written;
    for (py::handle element : paths) {
        std::optional<py::object> source = host::selected_image(element);
        if (!source) continue;
        host::with_picture(host::global("open_oriented")(*source), [&](py::handle picture) {
            py::object turned = picture.attr("rotate")(-degrees, py::arg("expand") = true);
            if (host::truth(keep)) keep_original(*source);
            // The suffix as spelled, not folded: a suffix without a writer of its own is refused.
            py::object key = source->attr("suffix").attr("lower")().attr("lstrip")(".");
            host::global("_save_image")(turned, *source, key, 90);
            written.append(host::text_of(*source));
        });
    }
    return written;
}

}  // namespace edit
