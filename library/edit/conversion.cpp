#include <cerrno>
#include <ctime>
#include <optional>

#include "edit/edit.hpp"
#include "edit/output.hpp"
#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/paths.hpp"
#include "python/picture.hpp"
#include "python/text.hpp"
#include "python/values.hpp"

namespace edit {
namespace {

using python::Word;

using Identity = python::FileIdentity;

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The change time moves with anything done to the file, and also when a hard link to it at the
// output was replaced: only then, with one link fewer, may it differ.
bool same_identity(const Identity& a, const Identity& b) {
    bool same_change = same_time(a.changed, b.changed) || b.links < a.links;
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           same_time(a.modified, b.modified) && same_change;
}

// A name in the source's own folder that differs from the source's only in letter case is one
// entry on a file system that ignores case, whatever inode numbers the two names report (exFAT
// through FUSE gives them different ones): only the folder's listing of both tells them apart.
bool may_be_the_same_entry(py::handle dest, py::handle source) {
    py::object dest_name = python::attribute(dest, Word::name);
    py::object source_name = python::attribute(source, Word::name);
    if (dest_name.equal(source_name)) return false;
    py::object dest_folded = python::call_method(dest_name, Word::casefold);
    if (!dest_folded.equal(python::call_method(source_name, Word::casefold))) return false;
    py::object folder = python::attribute(source, Word::parent);
    if (!python::same_resolved_path(python::attribute(dest, Word::parent), folder)) return false;
    py::object names = python::call_method(py::module_::import("os"), Word::listdir, folder);
    return !(python::contains(names, dest_name) && python::contains(names, source_name));
}

// Whether the source may go now that the output is written: its path still names the very file that
// was read (a case-insensitive file system or a second mount of the folder can make the output that
// file), and it is not the output by path, by file identity or by a name that differs only in case.
bool source_still_apart(py::handle dest, py::handle source, const std::optional<Identity>& read) {
    if (python::same_resolved_path(dest, source)) return false;
    python::IdentityRead now = python::identity_of(source);
    // Renamed away meanwhile: the photo lives on under its new name. Unreachable: the deletion
    // reports it as the host does.
    if (!now.identity) return now.error != ENOENT && now.error != ENOTDIR;
    if (!read || !same_identity(*read, *now.identity)) return false;
    // Compared with the identity just read, so that a rename from here on cannot fail the check.
    std::optional<Identity> output = python::identity_of(dest).identity;
    if (output && output->device == now.identity->device && output->inode == now.identity->inode)
        return false;
    return !may_be_the_same_entry(dest, source);
}

// A source renamed away between the check and the unlink lives on under its new name: not an error.
// Nor is a removal that a share performed and then answered with an error: the source is gone.
void delete_unless_renamed(py::handle source) {
    try {
        python::call_method(source, Word::unlink);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_FileNotFoundError)) return;
        python::IdentityRead now = python::identity_of(source);
        if (now.identity || now.error != ENOENT) throw;
    }
}

// Whether the source may be deleted after its write, asked without calling into the value yet: an
// output whose source may go is flushed to the disk first.
bool may_delete(py::handle delete_source) {
    return !delete_source.is(py::bool_(false)) && !delete_source.is_none();
}

}  // namespace

// Writes each image again in the format `fmt`, and on request deletes the source afterwards.
py::object convert_files(const python::Args& args) {
    py::handle paths = args[0], fmt = args[1], quality = args[2], folder = args[3], on_conflict = args[4],
               delete_source = args[5];
    py::object key = python::lower(fmt);
    python::expect_str_or_none(key);
    if (!python::contains(python::global(python::Global::SAVE_FORMATS), key)) {
        python::raise(python::Error::value, "unsupported format");
    }
    py::object suffix = py::reinterpret_borrow<py::object>(python::word(Word::dot)) + key;
    py::list written;
    for (py::handle element : python::items(paths)) {
        std::optional<py::object> source = python::selected_image(element);
        if (!source) continue;
        // Named before decoding, so the folder is made and a "skip" refusal comes first.
        OutputRequest request{*source, folder, suffix, on_conflict};
        python::Destination output = choose_output(request);
        std::optional<Identity> read = python::identity_of(*source).identity;
        py::object dest;
        py::object opened = python::call(python::global(python::Global::open_oriented), *source);
        python::with_picture(opened, [&](py::handle picture) {
            dest = save_output(picture, output, request, key, quality, may_delete(delete_source));
        });
        if (python::truth(delete_source) && source_still_apart(dest, *source, read)) {
            delete_unless_renamed(*source);
        }
        written.append(python::text_of(dest));
    }
    return written;
}

}  // namespace edit
