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
// earlier copy. The copy is made in a temporary file and named once complete and on the disk, so no
// torn or empty file stands under an original's name, not even after a crash during the turn.
void keep_original(py::handle source) {
    py::object parent = source.attr("parent");
    py::object kept = parent / py::str(kept_folder_name);
    kept.attr("mkdir")(py::arg("exist_ok") = true);
    py::str folder = host::text_of(kept);
    auto choose = [&] {
        py::object copy = host::global("_destination")(source, folder, py::none(), "rename");
        return host::Destination{copy, true};
    };
    py::object copy2 = host::global("shutil").attr("copy2");
    host::copy_atomically(choose(), [&](py::handle path) { copy2(source, path); }, choose);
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
