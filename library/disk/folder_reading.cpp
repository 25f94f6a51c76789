#include "disk/folder_reading.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace disk {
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

int FolderReader::open(const std::string& path) {
    // The length of the path prefix of every entry: the root and, unless it ends in one, a "/".
    prefix_length_ = path.size() + (path.ends_with('/') ? 0 : 1);
    folder_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder_.get() < 0 ? errno : 0;
}

// A regular file (as the directory reports it, so not a link) whose plain ASCII suffix is no image
// suffix: its status could only lead to the row being dropped.
bool FolderReader::dropped(const EntryFilter& filter, std::string_view name, unsigned char type) const {
    if (filter.drop_hidden && name.front() == '.') return true;
    if (type != DT_REG || !filter.image_suffixes) return false;
    std::optional<bool> image = ascii_suffix_among(name, *filter.image_suffixes);
    return image.has_value() && !*image;
}

int FolderReader::next(const EntryFilter& filter) {
    if (finished_) return 0;
    names_.clear();
    entries_.clear();
    if (buffer_size_ == 0) {
        buffer_size_ = first_buffer_size;
    } else if (last_read_ > buffer_size_ / 2 && buffer_size_ < largest_buffer_size) {
        buffer_size_ *= 2;
        buffer_.reset();
    }
    if (!buffer_) buffer_.reset(new char[buffer_size_]);
    long read = ::syscall(SYS_getdents64, folder_.get(), buffer_.get(), buffer_size_);
    last_read_ = read > 0 ? static_cast<std::size_t>(read) : 0;
    if (read < 0) return errno;
    if (read == 0) {
        finished_ = true;
        return 0;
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
        if (!dropped(filter, {name, length}, record->d_type) && prefix_length_ + length < PATH_MAX) {
            struct stat status;
            entry.has_status = ::fstatat(folder_.get(), name, &status, 0) == 0;
            if (entry.has_status) entry.status = EntryStatus(status);
        }
        entries_.push_back(entry);
    }
    return 0;
}

std::optional<EntryStatus> FolderReader::status(std::size_t index) const {
    const Entry& entry = entries_[index];
    if (!entry.has_status) return std::nullopt;
    return entry.status;
}

}  // namespace disk
