#include "python/renaming.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "python/paths.hpp"

#if defined(__linux__)
#include <sys/syscall.h>
#endif

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace python {
namespace {

// Each way returns 0 or the errno it failed with.

// Called through syscall() so that a C library without the wrapper still reaches the kernel's.
int rename_exclusively(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(SYS_renameat2)
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
#else
    (void)from;
    (void)to;
    return ENOSYS;
#endif
}

// A kernel or file system that does not know the flag says so with one of these.
bool flag_unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

// Creating a hard link never replaces an entry, so link-then-unlink is a no-replace rename too. A
// file system without hard links (or a link refused for ownership) reports it in `link_refused`.
int link_then_unlink(const std::string& from, const std::string& to, bool& link_refused) {
    link_refused = false;
    if (::link(from.c_str(), to.c_str()) != 0) {
        int err = errno;
        link_refused = err == EPERM || err == EMLINK || flag_unsupported(err);
        return err;
    }
    if (::unlink(from.c_str()) != 0) {
        int err = errno;
        ::unlink(to.c_str());  // leaves the file under its old name only, as a failed rename would
        return err;
    }
    return 0;
}

// The last resort has a window between the look and the rename; nothing narrower is left.
int look_then_rename(const std::string& from, const std::string& to) {
    struct stat status;
    if (::lstat(to.c_str(), &status) == 0) return EEXIST;
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    return 0;
}

[[noreturn]] void raise_rename_error(int err, py::handle source, py::handle target) {
    errno = err;
    PyErr_SetFromErrnoWithFilenameObjects(PyExc_OSError, source.ptr(), target.ptr());
    throw py::error_already_set();
}

}  // namespace

bool rename_without_replacing(py::handle source, py::handle target) {
    py::object source_text = fs_path(source);
    py::object target_text = fs_path(target);
    std::string from = fs_bytes(source_text);
    std::string to = fs_bytes(target_text);

    int err = rename_exclusively(from, to);
    if (flag_unsupported(err)) {
        bool link_refused = false;
        err = link_then_unlink(from, to, link_refused);
        if (link_refused) err = look_then_rename(from, to);
    }
    if (err == 0) return true;
    if (err == EEXIST) return false;
    raise_rename_error(err, source_text, target_text);
}

}  // namespace python
