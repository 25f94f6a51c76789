#include "host/renaming.hpp"

#include <initializer_list>

#include "files/files.hpp"
#include "host/calls.hpp"
#include "host/paths.hpp"

namespace files {
namespace {

using host::Word;

bool is_bad_name(py::handle cleaned) {
    for (Word bad : {Word::empty, Word::dot, Word::dot_dot}) {
        if (cleaned.equal(host::word(bad))) return true;
    }
    return false;
}

bool is_dangling_link(py::handle path) {
    return host::truth(host::call_method(path, Word::is_symlink)) && !host::exists(path);
}

[[noreturn]] void refuse_taken(py::handle target) {
    host::raise(host::Error::file_exists, host::text_of(target));
}

}  // namespace

// Gives one file a new name in its own folder; a link is followed, so its target is what is renamed.
py::object rename_file(const host::Args& args) {
    py::object source = host::normalise(args[0]);
    if (!host::is_file(source)) host::raise(host::Error::file_not_found, host::text_of(source));
    py::object cleaned =
        host::attribute(host::make_path(args[1]), Word::name);  // only the last component counts
    if (is_bad_name(cleaned)) host::raise(host::Error::value, "bad name");
    py::object folder = host::attribute(source, Word::parent);
    py::object target = folder / cleaned;
    if (host::exists(target)) {
        // Its own name, or a link at the new name that points to it: the same file, no conflict.
        if (!host::same_resolved_path(target, source)) refuse_taken(target);
        host::call_method(source, Word::rename, target);
    } else if (!host::rename_without_replacing(source, target)) {
        // A link to nothing does not exist: the name is free, and the rename replaces the link
        // itself, never what it points to. Anything else came after the look above: never replaced.
        if (!is_dangling_link(target)) refuse_taken(target);
        host::call_method(source, Word::rename, target);
    }
    return host::text_of(target);
}

}  // namespace files
