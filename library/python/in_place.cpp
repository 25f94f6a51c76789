#include "python/in_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "disk/descriptor.hpp"

namespace python {

using disk::Descriptor;
namespace {

constexpr mode_t plain_new_file_mode = 0666;
constexpr std::size_t copy_chunk = 1 << 20;

// Every byte, or the errno of the failure: a write that takes nothing is broken all the same.
int write_all_at(int fd, const char* data, std::size_t size, off_t at) {
    while (size > 0) {
        ssize_t count = ::pwrite(fd, data, size, at);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        if (count == 0) return EIO;
        data += count;
        size -= static_cast<std::size_t>(count);
        at += count;
    }
    return 0;
}

// Space for `size` bytes, taken before anything is overwritten. Without fallocate, the part past
// the present end is written with zeros, which asks the file system for those blocks all the same.
int reserve(int fd, off_t size, off_t present) {
    if (size == 0) return 0;
    if (::fallocate(fd, 0, 0, size) == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return errno;
    if (size <= present) return 0;
    std::vector<char> zeros(std::min<std::size_t>(copy_chunk, static_cast<std::size_t>(size - present)));
    for (off_t at = present; at < size;) {
        auto count = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(zeros.size())));
        if (int err = write_all_at(fd, zeros.data(), count, at)) return err;
        at += static_cast<off_t>(count);
    }
    struct stat status;
    if (::fstat(fd, &status) != 0) return errno;
    return status.st_size < size ? EIO : 0;
}

int copy_bytes(int from, int to, off_t size) {
    off_t in = 0, out = 0;
    while (in < size) {
        ssize_t count = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0);
        if (count > 0) continue;
        if (count < 0 && errno == EINTR) continue;
        if (count == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
            errno == EBADF) {
            break;  // no copy in the kernel between these two files: a loop of reads and writes
        }
        return errno;
    }
    std::vector<char> buffer(copy_chunk);
    while (in < size) {
        auto wanted = static_cast<std::size_t>(std::min<off_t>(size - in, static_cast<off_t>(buffer.size())));
        ssize_t count = ::pread(from, buffer.data(), wanted, in);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        if (count == 0) return EIO;
        if (int err = write_all_at(to, buffer.data(), static_cast<std::size_t>(count), in)) return err;
        in += count;
    }
    return 0;
}

// Reserve, copy, cut and flush: 0, or the errno of the first failure.
int copy_whole(int from, int to, off_t size, off_t present) {
    if (int err = reserve(to, size, present)) {
        // A reservation that ran out part-way may have lengthened the file: it gets its size back.
        if (::ftruncate(to, present) != 0) return errno;
        return err;
    }
    if (int err = copy_bytes(from, to, size)) return err;
    if (::ftruncate(to, size) != 0) return errno;
    if (::fsync(to) != 0 && errno != EINVAL) return errno;
    return 0;
}

}  // namespace

void write_in_place(const Target& target, const std::function<void(CheckedFile&)>& write, py::handle name) {
    Descriptor file;
    for (;;) {
        int fd, err;
        {
            WithoutInterpreterLock unlocked;  // a pipe's open waits for its reader
            fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, plain_new_file_mode);
            err = errno;
        }
        if (fd >= 0) {
            file.reset(fd);
            break;
        }
        if (err != EINTR) raise_os_error(err, name);
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    {
        CheckedFile checked(file.get(), name);
        write(checked);
        checked.check_size();
    }
    if (file.close() != 0) raise_os_error(errno, name);
}

bool copy_in_place(int folder, const std::string& leaf, int from, bool create, mode_t mode, py::handle name) {
    struct stat source;
    if (::fstat(from, &source) != 0) raise_os_error(errno, name);
    int flags = O_WRONLY | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    Descriptor file(::openat(folder, leaf.c_str(), flags, mode));
    if (file.get() < 0) {
        if (create && errno == EEXIST) return false;
        raise_os_error(errno, name);
    }
    struct stat present;
    if (::fstat(file.get(), &present) != 0) raise_os_error(errno, name);
    int err;
    {
        WithoutInterpreterLock unlocked;
        err = copy_whole(from, file.get(), source.st_size, present.st_size);
    }
    if (err != 0) {
        // A claim that never held the photo's bytes is removed again.
        if (create) ::unlinkat(folder, leaf.c_str(), 0);
        raise_os_error(err, name);
    }
    if (file.close() != 0) raise_os_error(errno, name);
    return true;
}

}  // namespace python
