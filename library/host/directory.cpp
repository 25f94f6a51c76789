#include "host/directory.hpp"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "host/paths.hpp"

namespace host {

py::object EntryStatus::mtime() const {
    // Kept apart so that no fused multiply-add changes the sum the host rounds.
    volatile double fraction = static_cast<double>(status_.st_mtim.tv_nsec) * 1e-9;
    double seconds = static_cast<double>(status_.st_mtim.tv_sec) + fraction;
    auto whole = py::reinterpret_steal<py::object>(PyLong_FromDouble(seconds));
    if (!whole) throw py::error_already_set();
    return whole;
}

py::object EntryStatus::size() const {
    auto size = py::reinterpret_steal<py::object>(PyLong_FromLongLong(status_.st_size));
    if (!size) throw py::error_already_set();
    return size;
}

FolderEntries::FolderEntries(py::handle root_text) {
    std::string root = fs_bytes(root_text);
    // The length of the path prefix of every entry: the root and, unless it ends in one, a "/".
    prefix_length_ = root.size() + (root.ends_with('/') ? 0 : 1);
    folder_.reset(::opendir(root.c_str()));
    if (!folder_) raise_os_error(errno, root_text);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder_.get());
        if (entry == nullptr) {
            if (errno != 0) raise_os_error(errno, root_text);
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        starts_.push_back(names_.size());
        names_.append(name, std::strlen(name) + 1);
    }
}

py::str FolderEntries::name(std::size_t index) const {
    const char* name = raw_name(index);
    auto text = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(name, static_cast<Py_ssize_t>(std::strlen(name))));
    if (!text) throw py::error_already_set();
    return text;
}

std::optional<EntryStatus> FolderEntries::status(std::size_t index) const {
    const char* name = raw_name(index);
    // The host reads the status by the entry's full path, which the OS refuses beyond PATH_MAX.
    if (prefix_length_ + std::strlen(name) >= PATH_MAX) return std::nullopt;
    struct stat status;
    if (::fstatat(::dirfd(folder_.get()), name, &status, 0) != 0) return std::nullopt;
    return EntryStatus(status);
}

std::optional<py::object> stat_if_readable(py::handle path) {
    try {
        return path.attr("stat")();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OSError)) throw;
        return std::nullopt;
    }
}

}  // namespace host
