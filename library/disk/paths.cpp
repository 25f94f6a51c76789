/*
 * Both lookups follow symbolic links and throw no error for a failed call: the result comes back
 * empty, with errno beside it only for the identity.
 */
#include "disk/paths.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace disk {

std::optional<std::string> real_path(const std::string& path) {
    // With a caller's buffer, realpath allocates nothing that would need freeing.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

IdentityRead file_identity(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return {std::nullopt, errno};
    return {FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_nlink, status.st_mtim,
                         status.st_ctim},
            0};
}

}  // namespace disk
