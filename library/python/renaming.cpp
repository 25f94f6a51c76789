#include "python/renaming.hpp"

#include <cerrno>
#include <string>

#include "disk/descriptor.hpp"
#include "disk/naming.hpp"
#include "disk/write_target.hpp"
#include "python/calls.hpp"
#include "python/on_disk.hpp"
#include "python/paths.hpp"

namespace python {
namespace {

[[noreturn]] void raise_rename_error(int err, py::handle source, py::handle target) {
    // The host builds the exception from the global errno, which may have changed since `err` was
    // returned.
    errno = err;
    PyErr_SetFromErrnoWithFilenameObjects(PyExc_OSError, source.ptr(), target.ptr());
    throw py::error_already_set();
}

// The user's link, moved aside to make way and left at a hidden name, is named in the error: it is
// never removed, and nothing else would say where it went.
[[noreturn]] void raise_link_left(int err, py::handle source, py::handle target, const std::string& hidden) {
    py::object where = joined(attribute(make_path(target), Word::parent), py::str(hidden));
    py::str said = py::str("the link that stood at {} is now at {}").format(target, where);
    raise_os_error(err == disk::name_in_doubt ? EEXIST : err, source, target, said);
}

// Runs `rename(folder, from, to, left_at)` in the source's folder: true when done, false when taken.
template <class Rename>
bool rename_in_folder(py::handle source, py::handle target, Rename rename) {
    py::object source_text = fs_path(source);
    py::object target_text = fs_path(target);
    std::string from = fs_bytes(source_text);
    std::string to = fs_bytes(target_text);
    std::string left_at;
    int err = on_disk([&] {
        disk::Descriptor folder;
        if (int opened = disk::open_folder(disk::folder_of(from), folder)) return opened;
        return rename(folder.get(), disk::leaf_of(from), disk::leaf_of(to), left_at);
    });
    if (err == 0) return true;
    if (!left_at.empty()) raise_link_left(err, source_text, target_text, left_at);
    if (err == EEXIST || err == disk::name_in_doubt) return false;  // named as taken either way
    raise_rename_error(err, source_text, target_text);
}

}  // namespace

bool rename_without_replacing(py::handle source, py::handle target) {
    return rename_in_folder(source, target,
                            [](int folder, const std::string& from, const std::string& to, std::string&) {
                                return disk::rename_without_replacing(folder, from, to);
                            });
}

bool rename_over_link(py::handle source, py::handle target) {
    return rename_in_folder(
        source, target, [](int folder, const std::string& from, const std::string& to, std::string& left_at) {
            return disk::rename_over_link(folder, from, to, left_at);
        });
}

}  // namespace python
