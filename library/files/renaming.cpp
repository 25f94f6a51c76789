#include "python/renaming.hpp"

#include <initializer_list>

#include "files/files.hpp"
#include "python/calls.hpp"
#include "python/paths.hpp"

namespace files {
namespace {

using python::Word;

bool is_bad_name(py::handle cleaned) {
    for (Word bad : {Word::empty, Word::dot, Word::dot_dot}) {
        if (cleaned.equal(python::word(bad))) return true;
    }
    return false;
}

bool is_dangling_link(py::handle path) {
    return python::truth(python::call_method(path, Word::is_symlink)) && !python::exists(path);
}

[[noreturn]] void refuse_taken(py::handle target) {
    python::raise(python::Error::file_exists, python::text_of(target));
}

}  // namespace

// Gives one file a new name in its own folder; a link is followed, so its target is what is renamed.
py::object rename_file(const python::Args& args) {
    py::object source = python::normalise(args[0]);
    if (!python::is_file(source)) python::raise(python::Error::file_not_found, python::text_of(source));
    py::object cleaned =
        python::attribute(python::make_path(args[1]), Word::name);  // only the last component counts
    if (is_bad_name(cleaned)) python::raise(python::Error::value, "bad name");
    py::object folder = python::attribute(source, Word::parent);
    py::object target = python::joined(folder, cleaned);
    if (python::exists(target)) {
        // Its own name, or a link at the new name that points to it: the same file, no conflict.
        if (!python::same_resolved_path(target, source)) refuse_taken(target);
        python::call_method(source, Word::rename, target);
    } else if (!python::rename_without_replacing(source, target)) {
        // A link to nothing does not exist: the name is free, and the rename replaces the link
        // itself, never what it points to. Anything else came after the look above: never replaced.
        if (!is_dangling_link(target) || !python::rename_over_link(source, target)) refuse_taken(target);
    }
    return python::text_of(target);
}

}  // namespace files
