#include "edit/edit.hpp"
#include "edit/output.hpp"
#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/paths.hpp"

namespace edit {
namespace {

// Nothing is reserved here: the caller writes to the name, so a free name is only ever tested.
py::object first_free_numbered(py::handle folder, py::handle taken) {
    py::object stem = python::attribute(taken, python::Word::stem);
    py::object suffix = python::attribute(taken, python::Word::suffix);
    for (long number = 1;; ++number) {
        py::object candidate = python::joined(folder, py::str("{}_{}{}").format(stem, number, suffix));
        if (!python::exists(candidate)) return candidate;
    }
}

// The destination, and whether it was a free name that the write may claim: every answer but the
// source itself and a name that "overwrite" hands over taken.
python::Destination chosen(py::handle source, py::handle folder, py::handle suffix, py::handle on_conflict) {
    py::object out =
        python::truth(folder) ? python::normalise(folder) : python::attribute(source, python::Word::parent);
    // Created before the name is chosen, so the folder is there even when "skip" then refuses.
    python::call_method_with_keywords(out, python::Word::mkdir,
                                      {python::Word::parents, python::Word::exist_ok}, py::bool_(true),
                                      py::bool_(true));
    py::object stem = python::attribute(source, python::Word::stem);
    py::object name = stem + (suffix.is_none() ? python::attribute(source, python::Word::suffix)
                                               : py::reinterpret_borrow<py::object>(suffix));
    py::object dest = python::joined(out, name);
    // Writing back into the source itself is never a conflict, whatever the policy.
    if (python::same_resolved_path(dest, source)) return {dest, false};
    bool overwrite = on_conflict.equal(python::word(python::Word::overwrite));
    if (!python::exists(dest)) return {dest, !overwrite};
    if (on_conflict.equal(python::word(python::Word::skip)))
        python::raise(python::Error::file_exists, python::text_of(dest));
    if (overwrite) return {dest, false};
    return {first_free_numbered(out, dest), true};
}

}  // namespace

// The path an edit of `path` writes to, in `folder` (or the source's own) under `on_conflict`.
py::object destination(const python::Args& args) {
    return chosen(args[0], args[1], args[2], args[3]).path;
}

python::Destination choose_output(const OutputRequest& request) {
    if (python::is_original("_destination") && python::is_original("_save_image")) {
        return chosen(request.source, request.folder, request.suffix, request.on_conflict);
    }
    py::object dest = python::call(python::global("_destination"), request.source, request.folder,
                                   request.suffix, request.on_conflict);
    return {dest, false};
}

py::object save_output(py::handle picture, const python::Destination& output, const OutputRequest& request,
                       py::handle key, py::handle quality, bool durable) {
    if (!python::is_original("_save_image")) {
        python::call(python::global("_save_image"), picture, output.path, key, quality);
        return output.path;
    }
    python::Rechoose again;
    if (output.claim) again = [&] { return choose_output(request); };
    return write_picture(picture, output, key, quality, {.new_file_mode = std::nullopt, .durable = durable},
                         again);
}

}  // namespace edit
