// The file that a write to a path reaches: links followed as the kernel would follow them for a
// plain open, and what stands there.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "python/python.hpp"

namespace python {

struct Target {
    std::string path;                   // links followed
    std::string folder;                 // the folder that holds it
    std::string leaf;                   // its name in that folder
    std::optional<struct stat> status;  // empty when nothing stands there
};

// Raises as a plain open for writing would: ELOOP for a loop of links, EACCES for a link that the
// kernel refuses to follow (another user's link in a world-writable sticky folder).
Target target_of(py::handle name);

// Whether two lookups found the same entry: both empty, or the same file.
bool same_entry(const Target& a, const Target& b);

bool is_file(const Target& target);

}  // namespace python
