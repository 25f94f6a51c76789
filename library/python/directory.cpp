#include "python/directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "python/paths.hpp"

namespace python {
namespace {

// One directory read starts small, for the many small folders, and grows while reads fill it, up to a
// size at which a folder of a million entries takes a few dozen batches, each a small part of what
// the listing itself holds.
constexpr std::size_t first_buffer_size = 32 << 10;
constexpr std::size_t largest_buffer_size = 1 << 20;

// The record the kernel writes for each entry.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

py::object EntryStatus::mtime() const {
    // Kept apart so that no fused multiply-add changes the sum the host rounds.
    volatile double fraction = static_cast<double>(modified_.tv_nsec) * 1e-9;
    double seconds = static_cast<double>(modified_.tv_sec) + fraction;
    auto whole = py::reinterpret_steal<py::object>(PyLong_FromDouble(seconds));
    if (!whole) throw py::error_already_set();
    return whole;
}

py::object EntryStatus::size() const {
    auto size = py::reinterpret_steal<py::object>(PyLong_FromLongLong(size_));
    if (!size) throw py::error_already_set();
    return size;
}

FolderBatches::FolderBatches(py::handle root_text)
    : root_bytes_(fs_bytes(root_text)), root_text_(py::reinterpret_borrow<py::object>(root_text)) {
    // The length of the path prefix of every entry: the root and, unless it ends in one, a "/".
    prefix_length_ = root_bytes_.size() + (root_bytes_.ends_with('/') ? 0 : 1);
    int folder = -1;
    int error = 0;
    Py_BEGIN_ALLOW_THREADS;
    folder = ::open(root_bytes_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    error = errno;
    Py_END_ALLOW_THREADS;
    if (folder < 0) raise_os_error(error, root_text);
    folder_ = folder;
}

FolderBatches::~FolderBatches() {
    if (folder_ >= 0) ::close(folder_);
}

std::optional<bool> ascii_suffix_among(std::string_view name, const std::vector<std::string>& suffixes) {
    std::size_t dot = name.rfind('.');
    // No suffix, or a dot in first or last place: the empty suffix, which is never listed.
    if (dot == std::string_view::npos || dot == 0 || dot == name.size() - 1) return false;
    std::string suffix(name.substr(dot));
    for (char& c : suffix) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return std::find(suffixes.begin(), suffixes.end(), suffix) != suffixes.end();
}

// A regular file (as the directory reports it, so not a link) whose plain ASCII suffix is no image
// suffix: its status could only lead to the row being dropped.
bool FolderBatches::dropped(const char* name, std::size_t length, unsigned char type) const {
    if (filter_.drop_hidden && name[0] == '.') return true;
    if (type != DT_REG || !filter_.image_suffixes) return false;
    std::optional<bool> image = ascii_suffix_among({name, length}, *filter_.image_suffixes);
    return image.has_value() && !*image;
}

// Touches no Python object: runs without the interpreter lock.
void FolderBatches::read_batch() {
    names_.clear();
    entries_.clear();
    if (buffer_size_ == 0) {
        buffer_size_ = first_buffer_size;
    } else if (last_read_ > buffer_size_ / 2 && buffer_size_ < largest_buffer_size) {
        buffer_size_ *= 2;
        buffer_.reset();
    }
    if (!buffer_) buffer_.reset(new char[buffer_size_]);
    long read = ::syscall(SYS_getdents64, folder_, buffer_.get(), buffer_size_);
    last_read_ = read > 0 ? static_cast<std::size_t>(read) : 0;
    if (read < 0) {
        error_ = errno;
        return;
    }
    if (read == 0) {
        finished_ = true;
        return;
    }
    for (long offset = 0; offset < read;) {
        const auto* record = reinterpret_cast<const LinuxDirent64*>(buffer_.get() + offset);
        offset += record->d_reclen;
        const char* name = record->d_name;
        if (is_dot_or_dot_dot(name)) continue;
        std::size_t length = std::strlen(name);
        Entry entry{names_.size(), length, false, {}};
        names_.append(name, length + 1);
        // The host reads the status by the entry's full path, which the OS refuses beyond PATH_MAX.
        if (!dropped(name, length, record->d_type) && prefix_length_ + length < PATH_MAX) {
            struct stat status;
            entry.has_status = ::fstatat(folder_, name, &status, 0) == 0;
            if (entry.has_status) entry.status = EntryStatus(status);
        }
        entries_.push_back(entry);
    }
}

bool FolderBatches::next(EntryFilter filter) {
    if (finished_) return false;
    filter_ = std::move(filter);
    Py_BEGIN_ALLOW_THREADS;
    read_batch();
    Py_END_ALLOW_THREADS;
    if (error_ != 0) raise_os_error(error_, root_text_);
    return !finished_;
}

py::str FolderBatches::name(std::size_t index) const {
    const Entry& entry = entries_[index];
    auto text = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(names_.data() + entry.start, static_cast<Py_ssize_t>(entry.length)));
    if (!text) throw py::error_already_set();
    return text;
}

std::optional<EntryStatus> FolderBatches::status(std::size_t index) const {
    const Entry& entry = entries_[index];
    if (!entry.has_status) return std::nullopt;
    return entry.status;
}

std::optional<py::object> stat_if_readable(py::handle path) {
    try {
        return path.attr("stat")();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OSError)) throw;
        return std::nullopt;
    }
}

}  // namespace python
