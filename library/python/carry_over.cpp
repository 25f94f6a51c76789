#include "python/carry_over.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace python {
namespace {

constexpr mode_t permission_bits = 07777;
constexpr const char* access_acl = "system.posix_acl_access";

// `call(buffer, size)` as the extended-attribute calls behave: the size needed when given none,
// ERANGE when the value grew in between. Empty, with errno set, on a failure.
template <class Call>
std::optional<std::vector<char>> read_sized(Call call) {
    for (;;) {
        ssize_t size = call(nullptr, 0);
        if (size < 0) return std::nullopt;
        std::vector<char> buffer(static_cast<std::size_t>(size));
        if (size == 0) return buffer;
        ssize_t read = call(buffer.data(), buffer.size());
        if (read >= 0) {
            buffer.resize(static_cast<std::size_t>(read));
            return buffer;
        }
        if (errno != ERANGE) return std::nullopt;
    }
}

// Tags, labels and the access ACL of the replaced file, set on the new one before it is renamed.
void carry_attributes(const std::string& source, int fd, py::handle name) {
    auto names = read_sized(
        [&](char* buffer, std::size_t size) { return ::llistxattr(source.c_str(), buffer, size); });
    if (!names) {
        if (not_carried(errno)) return;
        raise_os_error(errno, name);
    }
    bool had_acl = false;
    for (std::size_t at = 0; at < names->size();) {
        const char* attribute = names->data() + at;
        at += std::strlen(attribute) + 1;
        had_acl = had_acl || std::strcmp(attribute, access_acl) == 0;
        auto value = read_sized([&](char* buffer, std::size_t size) {
            return ::lgetxattr(source.c_str(), attribute, buffer, size);
        });
        if (!value) {
            if (not_carried(errno)) continue;
            raise_os_error(errno, name);
        }
        if (::fsetxattr(fd, attribute, value->data(), value->size(), 0) != 0 && !not_carried(errno)) {
            raise_os_error(errno, name);
        }
    }
    // A default ACL of the folder gives a new file an access ACL that the replaced one did not have.
    if (!had_acl && ::fremovexattr(fd, access_acl) != 0 && !not_carried(errno)) raise_os_error(errno, name);
}

}  // namespace

bool not_carried(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EPERM || err == EACCES ||
           err == E2BIG || err == ENODATA || err == EINVAL;
}

// Owner and group first (a change of owner clears set-id bits), then the attributes, then the bits.
bool carry_metadata(const Target& target, int fd, py::handle name) {
    const struct stat& before = *target.status;
    if (::fchown(fd, before.st_uid, before.st_gid) != 0) {
        if (!not_carried(errno)) raise_os_error(errno, name);
        // Not the process's to give away: the group still, where the process belongs to it.
        if (::fchown(fd, static_cast<uid_t>(-1), before.st_gid) != 0 && !not_carried(errno)) {
            raise_os_error(errno, name);
        }
    }
    struct stat now;
    if (::fstat(fd, &now) != 0) raise_os_error(errno, name);
    if (now.st_uid != before.st_uid || now.st_gid != before.st_gid) return false;
    carry_attributes(target.path, fd, name);
    if (::fchmod(fd, before.st_mode & permission_bits) != 0 && !not_carried(errno))
        raise_os_error(errno, name);
    return true;
}

}  // namespace python
