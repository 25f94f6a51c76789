#include "disk/paths.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace disk {

std::optional<std::string> real_path(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

}  // namespace disk
