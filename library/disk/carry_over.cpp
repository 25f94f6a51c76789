/*
 * Gathers a file's metadata into a Carried and sets it on another open file. One reader works from
 * the path of the file being replaced, the other from the descriptor of a copy, and both share the
 * same attribute walk. Only the first records an owner and only the second records times, and
 * apply skips whatever was left unset. Refusals listed in not_carried are tolerated throughout,
 * except that a recorded owner and group are checked afterwards.
 */
#include "disk/carry_over.hpp"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "disk/file_systems.hpp"
#include "disk/modes.hpp"

namespace disk {
namespace {

constexpr const char* access_acl = "system.posix_acl_access";

// `call(buffer, size)` as the extended-attribute calls behave: the size needed when given none,
// ERANGE when the value grew in between. Empty on a failure.
template <class Call>
std::optional<std::string> read_sized(Call call) {
    // The size can change between the two calls: growth gives ERANGE and starts again with a fresh
    // size, while shrinkage is handled by cutting the buffer to the count really read.
    for (;;) {
        ssize_t size = call(nullptr, 0);
        if (size < 0) return std::nullopt;
        std::string buffer(static_cast<std::size_t>(size), '\0');
        if (size == 0) return buffer;
        ssize_t read = call(buffer.data(), buffer.size());
        if (read >= 0) {
            buffer.resize(static_cast<std::size_t>(read));
            return buffer;
        }
        if (errno != ERANGE) return std::nullopt;
    }
}

// Every attribute that can be read, by name list and value: the same walk for a path and a descriptor.
template <class List, class Get>
std::vector<Attribute> attributes_of(List list, Get get) {
    std::vector<Attribute> attributes;
    std::optional<std::string> names = read_sized(list);
    if (!names) return attributes;
    for (std::size_t at = 0; at < names->size();) {
        // The list is a run of names each ended by a zero byte. For "user.a" and "user.b" it is 14
        // bytes long: the first name is read at 0, the next at 7, and the walk ends at 14.
        std::string name(names->data() + at);
        at += name.size() + 1;
        std::optional<std::string> value =
            read_sized([&](char* buffer, std::size_t size) { return get(name.c_str(), buffer, size); });
        // An attribute whose value cannot be read is skipped, and the rest are still carried.
        if (value) attributes.push_back({std::move(name), std::move(*value)});
    }
    return attributes;
}

bool has_access_acl(const std::vector<Attribute>& attributes) {
    for (const Attribute& attribute : attributes) {
        if (attribute.name == access_acl) return true;
    }
    return false;
}

}  // namespace

// ENODATA belongs here because removing an access ACL that the file does not have answers with it,
// and the wanted state is then already reached.
bool not_carried(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EPERM || err == EACCES ||
           err == E2BIG || err == ENODATA || err == EINVAL;
}

// Needs `replaced.status` to be set, since owner, group and mode come from it without a new look
// at the file.
Carried carried_by(const Target& replaced) {
    const char* path = replaced.path.c_str();
    Carried carried;
    carried.owner = replaced.status->st_uid;
    carried.group = replaced.status->st_gid;
    if (!attribute_list_unreadable(replaced.path)) {
        carried.attributes =
            attributes_of([&](char* buffer, std::size_t size) { return ::llistxattr(path, buffer, size); },
                          [&](const char* name, char* buffer, std::size_t size) {
                              return ::lgetxattr(path, name, buffer, size);
                          });
        carried.drop_access_acl = !has_access_acl(carried.attributes);
    }
    carried.mode = replaced.status->st_mode & permission_bits;
    return carried;
}

// Owner and group stay untouched here, so apply leaves the new file's own. On a failed fstat the
// errno is returned and `carried` is unchanged.
int carried_by_copy(int fd, Carried& carried) {
    struct stat status;
    if (::fstat(fd, &status) != 0) return errno;
    carried.attributes =
        attributes_of([&](char* buffer, std::size_t size) { return ::flistxattr(fd, buffer, size); },
                      [&](const char* name, char* buffer, std::size_t size) {
                          return ::fgetxattr(fd, name, buffer, size);
                      });
    carried.mode = status.st_mode & permission_bits;
    carried.accessed = status.st_atim;
    carried.modified = status.st_mtim;
    return 0;
}

// Owner and group first (a change of owner clears set-id bits), then the attributes, the bits and the
// times.
int apply(const Carried& carried, int fd) {
    if (carried.owner) {
        if (::fchown(fd, *carried.owner, carried.group) != 0) {
            // An owner of -1 tells fchown to leave the owner as it is and change the group alone.
            if (!not_carried(errno)) return errno;
            // Not the process's to give away: the group still, where the process belongs to it.
            if (::fchown(fd, static_cast<uid_t>(-1), carried.group) != 0 && !not_carried(errno)) return errno;
        }
        // The refusals let through above may have left the wrong owner or group, so the result is
        // read back from the file rather than inferred from the calls.
        struct stat now;
        if (::fstat(fd, &now) != 0) return errno;
        if (now.st_uid != *carried.owner || now.st_gid != carried.group) return EPERM;
    }
    for (std::size_t index = 0; index < carried.attributes.size(); ++index) {
        const Attribute& attribute = carried.attributes[index];
        if (::fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) != 0 &&
            !not_carried(errno)) {
            return errno;
        }
    }
    if (carried.drop_access_acl && ::fremovexattr(fd, access_acl) != 0 && !not_carried(errno)) return errno;
    // Comes after the attributes because setting an access ACL also rewrites the permission bits.
    // With `under_umask`, 0666 under a umask of 022 becomes 0644.
    if (carried.mode) {
        mode_t mode = *carried.mode;
        if (carried.under_umask) mode &= ~carried.umask;
        if (::fchmod(fd, mode) != 0 && !not_carried(errno)) return errno;
    }
    if (carried.modified) {
        // `accessed` is dereferenced on the strength of `modified` alone, so whoever fills a
        // Carried must set both or neither.
        struct timespec times[2] = {*carried.accessed, *carried.modified};
        if (::futimens(fd, times) != 0 && !not_carried(errno)) return errno;
    }
    return 0;
}

}  // namespace disk
