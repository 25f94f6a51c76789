// Questions the kernel answers about a path (file-system bytes) without opening what it names.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>

namespace disk {

// `realpath(path)`: absolute, links resolved; nothing when any component is missing or unreadable.
std::optional<std::string> real_path(const std::string& path);

// What a path names, links followed, told apart from whatever takes its place later.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    nlink_t links;
    struct timespec modified, changed;
};

// The identity of what `path` names, or the errno of the status read.
struct IdentityRead {
    std::optional<FileIdentity> identity;
    int error = 0;
};
IdentityRead file_identity(const std::string& path);

}  // namespace disk
