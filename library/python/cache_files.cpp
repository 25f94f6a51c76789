/*
 * Makes folders and reads size-limited files, trying a native call first and the path object's own
 * methods second. An unsuccessful native call raises nothing here: control falls through to the
 * host's methods, which settle the result or the exception. A missing or oversized file gives an
 * empty optional, not an error.
 */
#include "python/cache_files.hpp"

#include <string>

#include "disk/cache_files.hpp"
#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/on_disk.hpp"
#include "python/paths.hpp"

namespace python {

void make_folders(py::handle folder, mode_t mode) {
    if (is_original(Global::Path)) {
        // The folder is there already, or only its last component was missing: the cases the native
        // call settles by itself.
        std::string bytes = fs_bytes(folder);
        if (on_disk([&] { return disk::folder_present(bytes, mode); })) return;
    }
    // Also reached when the native call returned false; `exist_ok` covers a folder that appeared
    // in between.
    call_method_with_keywords(folder, Word::mkdir, {Word::mode, Word::parents, Word::exist_ok},
                              py::int_(mode), py::bool_(true), py::bool_(true));
}

std::optional<py::object> read_if_file(py::handle path, std::size_t at_most) {
    if (is_original(Global::Path)) {
        std::string bytes = fs_bytes(path);
        disk::CacheRead read = on_disk([&] { return disk::read_regular_file(bytes, at_most); });
        switch (read.outcome) {
            case disk::CacheRead::Outcome::content:
                return py::bytes(read.content);
            case disk::CacheRead::Outcome::not_a_file:
            case disk::CacheRead::Outcome::too_large:
                return std::nullopt;
            // Unlike the outcomes above, a failure is no answer yet: leaving the switch asks the
            // host.
            case disk::CacheRead::Outcome::failed:
                break;
        }
    }
    return read_if_file_as_asked(path, at_most);
}

std::optional<py::object> read_if_file_as_asked(py::handle path, std::size_t at_most) {
    if (!is_file(path)) return std::nullopt;
    py::int_ size = attribute(call_method(path, Word::stat), Word::st_size_);
    // The limit is inclusive: with `at_most` 1000, a file of 1000 bytes is read and one of 1001 is
    // not.
    if (size > py::int_(at_most)) return std::nullopt;
    return call_method(path, Word::read_bytes);
}

}  // namespace python
