#include "disk/file_systems.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <cstdio>
#include <cstring>

namespace disk {
namespace {

constexpr long fuse_magic = 0x65735546;  // FUSE_SUPER_MAGIC: every FUSE mount reports it
constexpr const char* unreadable_lists[] = {"fuse.smbnetfs"};

// The mount type of the device `device`, from this process's mount table: empty when not found.
std::string mount_type(dev_t device) {
    std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr) return {};
    std::string found;
    char line[4096];
    while (found.empty() && std::fgets(line, sizeof line, table) != nullptr) {
        unsigned int major_number = 0, minor_number = 0;
        if (std::sscanf(line, "%*u %*u %u:%u", &major_number, &minor_number) != 2) continue;
        if (makedev(major_number, minor_number) != device) continue;
        const char* separator = std::strstr(line, " - ");
        char type[256];
        if (separator != nullptr && std::sscanf(separator + 3, "%255s", type) == 1) found = type;
    }
    std::fclose(table);
    return found;
}

}  // namespace

// Asked anew each time, since a device number is given to the next FUSE mount once one is gone; the
// table is read only for FUSE mounts, whose every call costs more.
bool attribute_list_unreadable(const std::string& path) {
    struct statfs system;
    struct stat status;
    if (::statfs(path.c_str(), &system) != 0 || system.f_type != fuse_magic) return false;
    if (::stat(path.c_str(), &status) != 0) return false;
    std::string type = mount_type(status.st_dev);
    for (const char* listed : unreadable_lists) {
        if (type == listed) return true;
    }
    return false;
}

}  // namespace disk
