/*
 * Copies, flushes and inspects files through raw descriptors, which stay open and owned by the
 * caller. Copying reads by explicit offset and passes each chunk to the write loop, whose first
 * error ends the copy, leaving the bytes already written in place.
 */
#include "disk/file_writes.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "disk/descriptor.hpp"

namespace disk {
namespace {

constexpr std::size_t copy_chunk = 1 << 20;

}  // namespace

int write_all(int fd, const char* data, std::size_t size, std::size_t* written) {
    for (std::size_t done = 0; done < size;) {
        ssize_t count = ::write(fd, data + done, size - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        // A count of zero sets no errno, so EIO stands in for a stale value that might read as
        // success.
        int err = count < 0 ? errno : EIO;
        if (err == EINTR && written == nullptr) continue;
        // Set on every failure, not just EINTR, so the caller can resume at `data + done`.
        if (written != nullptr) *written = done;
        return err;
    }
    if (written != nullptr) *written = size;
    return 0;
}

int seek(int fd, off_t offset, int whence, off_t& position) {
    position = ::lseek(fd, offset, whence);
    return position < 0 ? errno : 0;
}

int status_of(int fd, struct stat& status) {
    return ::fstat(fd, &status) == 0 ? 0 : errno;
}

int copy_all(int from, int to) {
    std::vector<char> buffer(copy_chunk);
    for (off_t at = 0;;) {
        // `pread` leaves the offset of `from` untouched; a 2.5 MiB file typically arrives as 1, 1
        // and 0.5 MiB, then 0 ends the loop.
        ssize_t count = ::pread(from, buffer.data(), buffer.size(), at);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        if (count == 0) return 0;
        if (int err = write_all(to, buffer.data(), static_cast<std::size_t>(count))) return err;
        at += count;
    }
}

int sync_folder(int folder) {
    if (::fsync(folder) == 0 || errno == EINVAL || errno == EBADF) return 0;
    return errno;
}

int sync_parent_folder(int folder) {
    Descriptor parent(::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A parent that cannot be opened also gives 0; only a failed flush is reported.
    return parent.get() >= 0 ? sync_folder(parent.get()) : 0;
}

bool takes_no_removal(int folder) {
    int flags = 0;
    if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0) return false;  // a file system without such flags
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

}  // namespace disk
