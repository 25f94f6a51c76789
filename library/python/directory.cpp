/*
 * Turns what the disk layer reads about a folder into host objects and host errors. Disk calls run
 * through `on_disk` and hand back an error number, which is raised only once that call has
 * returned, with the folder's path.
 */
#include "python/directory.hpp"

#include <string>

#include "python/calls.hpp"
#include "python/on_disk.hpp"
#include "python/paths.hpp"

namespace python {

py::object mtime_of(const EntryStatus& status) {
    // Kept apart so that no fused multiply-add changes the sum the host rounds.
    volatile double fraction = static_cast<double>(status.modified().tv_nsec) * 1e-9;
    // The sum is rounded before it is cut: 1700000000 s and 999999999 ns add up to 1700000001.0,
    // one more than `tv_sec`. Before 1970 the cut goes toward zero: -2 s and 500000000 ns give -1.
    double seconds = static_cast<double>(status.modified().tv_sec) + fraction;
    auto whole = py::reinterpret_steal<py::object>(PyLong_FromDouble(seconds));
    if (!whole) throw py::error_already_set();
    return whole;
}

py::object size_of(const EntryStatus& status) {
    auto size = py::reinterpret_steal<py::object>(PyLong_FromLongLong(status.size()));
    if (!size) throw py::error_already_set();
    return size;
}

FolderBatches::FolderBatches(py::handle root_text)
    : root_text_(py::reinterpret_borrow<py::object>(root_text)) {
    std::string root = fs_bytes(root_text);
    if (int error = on_disk([&] { return reader_.open(root); })) raise_os_error(error, root_text_);
}

bool FolderBatches::next(const EntryFilter& filter) {
    if (int error = on_disk([&] { return reader_.next(filter); })) raise_os_error(error, root_text_);
    return !reader_.finished();
}

py::str FolderBatches::name(std::size_t index) const {
    std::string_view raw = reader_.name(index);
    // Under UTF-8 a byte that does not decode, such as 0xFF, becomes the lone surrogate U+DCFF
    // instead of failing.
    auto text = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(raw.data(), static_cast<Py_ssize_t>(raw.size())));
    if (!text) throw py::error_already_set();
    return text;
}

std::optional<py::object> stat_if_readable(py::handle path) {
    try {
        return call_method(path, Word::stat);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OSError)) throw;
        return std::nullopt;
    }
}

}  // namespace python
