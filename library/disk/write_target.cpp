#include "disk/write_target.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "disk/modes.hpp"

namespace disk {
namespace {

constexpr int max_link_hops = 40;  // the kernel's own limit for one path lookup

// fs.protected_symlinks as it stands; where it cannot be read the kernel's rule is kept all the same.
bool links_protected() {
    std::FILE* setting = std::fopen("/proc/sys/fs/protected_symlinks", "re");
    if (setting == nullptr) return true;
    int value = 1;
    if (std::fscanf(setting, "%d", &value) != 1) value = 1;
    std::fclose(setting);
    return value != 0;
}

// The kernel follows a link in a world-writable sticky folder only for the link's owner or when the
// folder's owner owns the link too: another user's link there is a trap, and a plain open refuses it.
bool may_follow(const std::string& link_path, const struct stat& link) {
    if (link.st_uid == ::geteuid()) return true;
    struct stat folder;
    if (::stat(folder_of(link_path).c_str(), &folder) != 0) return true;  // the walk itself fails later
    bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || link.st_uid == folder.st_uid || !links_protected();
}

}  // namespace

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string leaf_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int find_target(const std::string& start, Target& target) {
    std::string path = start;
    for (int hops = 0; hops <= max_link_hops; ++hops) {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT) return errno;
            target = {path, folder_of(path), leaf_of(path), std::nullopt};  // a missing folder fails later
            return 0;
        }
        if (!S_ISLNK(status.st_mode)) {
            target = {path, folder_of(path), leaf_of(path), status};
            return 0;
        }
        if (!may_follow(path, status)) return EACCES;
        char link[PATH_MAX];
        ssize_t length = ::readlink(path.c_str(), link, sizeof link);
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) == sizeof link) return ENAMETOOLONG;
        std::string to(link, static_cast<std::size_t>(length));
        path = to.starts_with('/') ? to : folder_of(path) + "/" + to;
    }
    return ELOOP;
}

bool same_entry(const Target& a, const Target& b) {
    if (!a.status || !b.status) return !a.status && !b.status && a.path == b.path;
    return a.status->st_dev == b.status->st_dev && a.status->st_ino == b.status->st_ino;
}

bool is_file(const Target& target) {
    return target.status && S_ISREG(target.status->st_mode);
}

int may_write(const Target& target) {
    return ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int open_as_it_stands(const Target& target, Descriptor& opened) {
    int fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, plain_new_file_mode);
    if (fd < 0) return errno;
    opened.reset(fd);
    return 0;
}

int open_folder(const std::string& folder, Descriptor& opened) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be written but not listed is still a folder to write in.
    if (fd < 0 && errno == EACCES) fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    opened.reset(fd);
    return 0;
}

}  // namespace disk
