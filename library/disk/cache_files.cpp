#include "disk/cache_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "disk/descriptor.hpp"

namespace disk {

bool folder_present(const std::string& folder, mode_t mode) {
    if (::mkdir(folder.c_str(), mode) == 0) return true;
    struct stat status;
    return errno == EEXIST && ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Non-blocking, so that a pipe in the way is seen as what it is instead of waited on.
CacheRead read_regular_file(const std::string& path, std::size_t at_most) {
    CacheRead read;
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status;
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
        read.error = errno;
        return read;
    }
    if (!S_ISREG(status.st_mode)) {
        read.outcome = CacheRead::Outcome::not_a_file;
        return read;
    }
    if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) > at_most) {
        read.outcome = CacheRead::Outcome::too_large;
        return read;
    }
    // Room for one byte more than the status gives, so that the end is seen in the same read.
    std::string& content = read.content;
    content.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (filled > at_most) {
                read.outcome = CacheRead::Outcome::too_large;
                content.clear();
                return read;
            }
            content.resize(std::min(content.size() * 2, at_most + 1));
        }
        ssize_t count = ::read(file.get(), content.data() + filled, content.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            read.error = errno;
            return read;
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    content.resize(filled);
    read.outcome = CacheRead::Outcome::content;
    return read;
}

}  // namespace disk
