// What a file hands on to the file that takes its name: owner, group, extended attributes (tags,
// labels, the access ACL), permission bits and, for a copy, its times. Read before the new file is
// named, applied to it by system calls alone, so that the naming helper can apply it too.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "disk/system_calls_only.hpp"
#include "disk/write_target.hpp"

namespace disk {

struct Attribute {
    std::string name;
    std::string value;
};

struct Carried {
    // The owner and group the new file must have: a replace that cannot give them takes the photo
    // from its owner, and is refused.
    std::optional<uid_t> owner;
    gid_t group = 0;
    std::vector<Attribute> attributes;
    // A default ACL of the folder gives a new file an access ACL that the replaced one did not have.
    bool drop_access_acl = false;
    // Permission bits; with `under_umask`, the bits asked for, less `umask`: the process's, read once
    // by the caller, since the naming steps may run where reading it could disturb other threads.
    std::optional<mode_t> mode;
    bool under_umask = false;
    mode_t umask = 0;
    // Access and modification times (futimens order), set after the last write.
    std::optional<struct timespec> accessed, modified;
};

// Errors with which a file system or a process declines to keep some metadata, as with a plain
// write: not a failure of the write.
bool not_carried(int err);

// What the regular file `replaced` carries. An attribute list that cannot be read, or an attribute
// that vanished, is nothing to carry: a share may answer EIO for a list it does not keep.
Carried carried_by(const Target& replaced);

// What a copy made in memory carries to the file on the disk: the bits, times and attributes that
// the host's copy gave it.
int carried_by_copy(int fd, Carried& carried);

// Sets `carried` on the new file `fd`: 0, EPERM when the owner or group cannot be kept, or the errno
// of a failure that a plain write would meet too.
SYSTEM_CALLS_ONLY int apply(const Carried& carried, int fd);

}  // namespace disk
