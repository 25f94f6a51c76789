// The file that a write to a path reaches: links followed as the kernel would follow them for a
// plain open, and what stands there.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "disk/descriptor.hpp"

namespace disk {

struct Target {
    std::string path;                   // links followed
    std::string folder;                 // the folder that holds it
    std::string leaf;                   // its name in that folder
    std::optional<struct stat> status;  // empty when nothing stands there
};

// The folder part and the last component of a path, as the kernel splits it.
std::string folder_of(const std::string& path);
std::string leaf_of(const std::string& path);

// 0, or the errno a plain open for writing would meet: ELOOP for a loop of links, EACCES for a link
// that the kernel refuses to follow (another user's link in a world-writable sticky folder).
int find_target(const std::string& path, Target& target);

// Whether two lookups found the same entry: both empty, or the same file.
bool same_entry(const Target& a, const Target& b);

bool is_file(const Target& target);

// 0, or the errno with which a plain open would refuse to write the file.
int may_write(const Target& target);

// What a plain open for writing gives (created or cut): 0, or the errno, EINTR included, since a
// pipe's open waits for its reader.
int open_as_it_stands(const Target& target, Descriptor& opened);

// The folder's descriptor, also for a folder that may be written but not listed: 0 or the errno.
int open_folder(const std::string& folder, Descriptor& opened);

}  // namespace disk
