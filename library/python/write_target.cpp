#include "python/write_target.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "python/paths.hpp"

namespace python {
namespace {

constexpr int max_link_hops = 40;  // the kernel's own limit for one path lookup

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

Target target_of(py::handle name) {
    std::string path = fs_bytes(name);
    for (int hops = 0; hops <= max_link_hops; ++hops) {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT) raise_os_error(errno, name);
            return {path, folder_of(path), leaf_of(path), std::nullopt};  // a missing folder fails later
        }
        if (!S_ISLNK(status.st_mode)) return {path, folder_of(path), leaf_of(path), status};
        if (!may_follow(path, status)) raise_os_error(EACCES, name);
        char link[PATH_MAX];
        ssize_t length = ::readlink(path.c_str(), link, sizeof link);
        if (length < 0) raise_os_error(errno, name);
        if (static_cast<std::size_t>(length) == sizeof link) raise_os_error(ENAMETOOLONG, name);
        std::string to(link, static_cast<std::size_t>(length));
        path = to.starts_with('/') ? to : folder_of(path) + "/" + to;
    }
    raise_os_error(ELOOP, name);
}

bool same_entry(const Target& a, const Target& b) {
    if (!a.status || !b.status) return !a.status && !b.status && a.path == b.path;
    return a.status->st_dev == b.status->st_dev && a.status->st_ino == b.status->st_ino;
}

bool is_file(const Target& target) {
    return target.status && S_ISREG(target.status->st_mode);
}

}  // namespace python
