// Questions the kernel answers about a path (file-system bytes) without opening what it names.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>

namespace disk {

// `realpath(path)`: absolute, links resolved; nothing when any component is missing or unreadable.
std::optional<std::string> real_path(const std::string& path);

}  // namespace disk
