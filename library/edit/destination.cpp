#include "edit/edit.hpp"
#include "edit/output.hpp"
#include "host/calls.hpp"
#include "host/namespace.hpp"
#include "host/paths.hpp"

namespace edit {
namespace {

// Nothing is reserved here: the caller writes to the name, so a free name is only ever tested.
py::object first_free_numbered(py::handle folder, py::handle taken) {
    py::object stem = host::attribute(taken, host::Word::stem);
    py::object suffix = host::attribute(taken, host::Word::suffix);
    for (long number = 1;; ++number) {
        py::object candidate = folder / py::str("{}_{}{}").format(stem, number, suffix);
        if (!host::exists(candidate)) return candidate;
    }
}

// The destination, and whether it was a free name that the write may claim: every answer but the
// source itself and a name that "overwrite" hands over taken.
host::Destination chosen(py::handle source, py::handle folder, py::handle suffix, py::handle on_conflict) {
    py::object out =
        host::truth(folder) ? host::normalise(folder) : host::attribute(source, host::Word::parent);
    // Created before the name is chosen, so the folder is there even when "skip" then refuses.
    host::call_method_with_keywords(out, host::Word::mkdir, {host::Word::parents, host::Word::exist_ok},
                                    py::bool_(true), py::bool_(true));
    py::object stem = host::attribute(source, host::Word::stem);
    py::object name = stem + (suffix.is_none() ? host::attribute(source, host::Word::suffix)
                                               : py::reinterpret_borrow<py::object>(suffix));
    py::object dest = out / name;
    // Writing back into the source itself is never a conflict, whatever the policy.
    if (host::same_resolved_path(dest, source)) return {dest, false};
    bool overwrite = on_conflict.equal(host::word(host::Word::overwrite));
    if (!host::exists(dest)) return {dest, !overwrite};
    if (on_conflict.equal(host::word(host::Word::skip)))
        host::raise(host::Error::file_exists, host::text_of(dest));
    if (overwrite) return {dest, false};
    return {first_free_numbered(out, dest), true};
}

}  // namespace

// The path an edit of `path` writes to, in `folder` (or the source's own) under `on_conflict`.
py::object destination(const host::Args& args) {
    return chosen(args[0], args[1], args[2], args[3]).path;
}

host::Destination choose_output(const OutputRequest& request) {
    if (host::is_original("_destination") && host::is_original("_save_image")) {
        return chosen(request.source, request.folder, request.suffix, request.on_conflict);
    }
    py::object dest =
        host::global("_destination")(request.source, request.folder, request.suffix, request.on_conflict);
    return {dest, false};
}

py::object save_output(py::handle picture, const host::Destination& output, const OutputRequest& request,
                       py::handle key, py::handle quality, bool durable) {
    if (!host::is_original("_save_image")) {
        host::global("_save_image")(picture, output.path, key, quality);
        return output.path;
    }
    host::Rechoose again;
    if (output.claim) again = [&] { return choose_output(request); };
    return write_picture(picture, output, key, quality, {.new_file_mode = std::nullopt, .durable = durable},
                         again);
}

}  // namespace edit
