/*
 * Compares what names in a folder hold with a known file by device and inode, so a caller can tell
 * whether a failed naming call took effect. A descriptor gives the identity first, and the checks
 * and removals then look names up relative to the folder descriptor. Removals return nothing, so a
 * failed unlink goes unreported.
 */
#include "disk/after_failure.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace disk {

SYSTEM_CALLS_ONLY int identity_of(int fd, Identity& identity) {
    struct stat status;
    if (::fstat(fd, &status) != 0) return errno;
    identity = {status.st_dev, status.st_ino};
    return 0;
}

SYSTEM_CALLS_ONLY Stands what_stands(int folder, const char* name, const Identity& file) {
    struct stat status;
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only ENOENT proves the name free; any other error leaves the question open, and callers
        // must not treat it as absence.
        return errno == ENOENT ? Stands::nothing : Stands::unknown;
    }
    return status.st_dev == file.device && status.st_ino == file.inode ? Stands::the_file : Stands::other;
}

SYSTEM_CALLS_ONLY bool moved(int folder, const char* from, const char* to, const Identity& file) {
    if (what_stands(folder, to, file) != Stands::the_file) return false;
    // An unknown answer for the old name counts as not moved, because the file might still stand
    // there too.
    Stands left = what_stands(folder, from, file);
    return left == Stands::nothing || left == Stands::other;
}

SYSTEM_CALLS_ONLY void remove_if_it_holds(int folder, const char* name, const Identity& file) {
    if (what_stands(folder, name, file) == Stands::the_file) ::unlinkat(folder, name, 0);
}

SYSTEM_CALLS_ONLY void remove_own_claim(int folder, const char* name, const Identity& claim) {
    struct stat status;
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (status.st_dev == claim.device && status.st_ino == claim.inode && S_ISREG(status.st_mode) &&
        status.st_size == 0) {
        ::unlinkat(folder, name, 0);
    }
}

SYSTEM_CALLS_ONLY void remove_own_temporary(int folder, const char* name) {
    struct stat status;
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
        status.st_size == 0) {
        ::unlinkat(folder, name, 0);
    }
}

SYSTEM_CALLS_ONLY bool claim_in_doubt(int folder, const char* name, const char* reference) {
    struct stat claim, before;
    if (::fstatat(folder, name, &claim, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(claim.st_mode) || claim.st_size != 0) return false;
    // Without a reference time the claim's age cannot be judged, so the doubt stands.
    if (::fstatat(folder, reference, &before, AT_SYMLINK_NOFOLLOW) != 0) return true;
    const timespec& made = claim.st_ctim;
    const timespec& complete = before.st_ctim;
    // Equal times count as in doubt: with the reference at 100 s 500 ns, a claim at 100 s 500 ns
    // gives true and one at 100 s 499 ns gives false.
    return made.tv_sec > complete.tv_sec ||
           (made.tv_sec == complete.tv_sec && made.tv_nsec >= complete.tv_nsec);
}

}  // namespace disk
