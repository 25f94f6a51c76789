#include "disk/umask.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disk/descriptor.hpp"
#include "disk/modes.hpp"
#include "disk/temporary_file.hpp"

namespace disk {
namespace {

constexpr const char* status_file = "/proc/self/status";
constexpr const char* umask_field = "\nUmask:";
constexpr const char* default_acl = "system.posix_acl_default";
constexpr const char* probe_leaf = "probe";
constexpr mode_t all_bits = 0777;
constexpr int probe_tries = 8;

// The kernel has said it there since Linux 4.7.
bool umask_from_status(mode_t& mask) {
    Descriptor status(::open(status_file, O_RDONLY | O_CLOEXEC));
    if (status.get() < 0) return false;
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(status.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t field = text.find(umask_field);
    if (field == std::string::npos) return false;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str() + field + std::strlen(umask_field), &end, 8);
    if (end == text.c_str() + field + std::strlen(umask_field)) return false;
    mask = static_cast<mode_t>(value) & all_bits;
    return true;
}

// A file made with every bit asked for keeps what the umask lets through. It is made in a private
// folder of its own whose default ACL, inherited from `folder`, is removed first: such an ACL would
// decide the bits in the umask's place.
int umask_from_probe(int folder, mode_t& mask) {
    std::string leaf;
    for (int tries = 0;; ++tries) {
        leaf = temporary_name();
        if (::mkdirat(folder, leaf.c_str(), S_IRWXU) == 0) break;
        if (errno != EEXIST || tries == probe_tries) return errno;
    }
    int err = 0;
    {
        Descriptor probe_folder(
            ::openat(folder, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (probe_folder.get() < 0) err = errno;
        if (err == 0 && ::fremovexattr(probe_folder.get(), default_acl) != 0 && errno != ENODATA &&
            errno != ENOTSUP && errno != EOPNOTSUPP)
            err = errno;
        if (err == 0) {
            Descriptor probe(
                ::openat(probe_folder.get(), probe_leaf, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, all_bits));
            struct stat status;
            if (probe.get() < 0 || ::fstat(probe.get(), &status) != 0) err = errno;
            if (probe.get() >= 0) ::unlinkat(probe_folder.get(), probe_leaf, 0);
            if (err == 0) mask = ~status.st_mode & all_bits;
        }
    }
    ::unlinkat(folder, leaf.c_str(), AT_REMOVEDIR);
    return err;
}

}  // namespace

int read_umask(int folder, mode_t& mask) {
    if (umask_from_status(mask)) return 0;
    return umask_from_probe(folder, mask);
}

}  // namespace disk
