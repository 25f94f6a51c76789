// What some file systems cannot do, learnt from the mount table, where trying it costs more than a
// refusal. One row per file system:
//
// | mount type      | what it cannot do                                                        |
// |-----------------|--------------------------------------------------------------------------|
// | fuse.smbnetfs   | list extended attributes: it answers EIO after seconds, and then fails    |
// |                 | every call to the same server for a while (its negative cache)            |
#pragma once

#include <string>

namespace disk {

// Whether the extended attributes of files under `path` must not be listed: there are none that a
// write could carry.
bool attribute_list_unreadable(const std::string& path);

}  // namespace disk
