#include "edit/edit.hpp"
#include "edit/output.hpp"
#include "host/namespace.hpp"
#include "host/paths.hpp"
#include "host/picture.hpp"
#include "host/values.hpp"

namespace edit {
namespace {

// Whether the output just written is the source's own file. Equal resolved paths say so, and so do
// equal device and inode: a case-insensitive file system or a second mount can give one file two
// different resolved paths, and the source must then not be deleted with the output.
bool is_source_itself(py::handle dest, py::handle source) {
    return host::same_resolved_path(dest, source) || host::truth(dest.attr("samefile")(source));
}

// Whether the source may be deleted after its write, asked without calling into the value yet: an
// output whose source may go is flushed to the disk first.
bool may_delete(py::handle delete_source) {
    return !delete_source.is(py::bool_(false)) && !delete_source.is_none();
}

}  // namespace

// Writes each image again in the format `fmt`, and on request deletes the source afterwards.
py::object convert_files(const host::Args& args) {
    py::handle paths = args[0], fmt = args[1], quality = args[2], folder = args[3], on_conflict = args[4],
               delete_source = args[5];
    py::object key = fmt.attr("lower")();
    host::expect_str_or_none(key);
    if (!host::contains(host::global("SAVE_FORMATS"), key)) {
        host::raise(host::Error::value, "unsupported format");
    }
    py::object suffix = py::str(".") + key;
    py::list written;
    for (py::handle element : paths) {
        std::optional<py::object> source = host::selected_image(element);
        if (!source) continue;
        // Named before decoding, so the folder is made and a "skip" refusal comes first.
        OutputRequest request{*source, folder, suffix, on_conflict};
        host::Destination output = choose_output(request);
        py::object dest;
        host::with_picture(host::global("open_oriented")(*source), [&](py::handle picture) {
            dest = save_output(picture, output, request, key, quality, may_delete(delete_source));
        });
        if (host::truth(delete_source) && !is_source_itself(dest, *source)) {
            host::call_method(*source, "unlink");
        }
        written.append(host::text_of(dest));
    }
    return written;
}

}  // namespace edit
