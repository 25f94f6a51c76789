#include "disk/temporary_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "disk/after_failure.hpp"
#include "disk/modes.hpp"

namespace disk {
namespace {

constexpr int name_tries = 100;
constexpr const char* descriptor_links = "/proc/self/fd";
constexpr std::string_view temporary_prefix = ".tovrel-";
constexpr std::string_view name_digits = "0123456789abcdefghijklmnopqrstuv";
constexpr std::size_t name_length = 10;
// A writer that has touched its file within the hour may still be at work on another machine of a
// share, where its lock is not seen.
constexpr time_t stale_after_seconds = 60 * 60;

// Mixed into a temporary name when the system has no randomness to give at once.
std::atomic<unsigned long long> names_made{0};

bool is_temporary_name(std::string_view name) {
    if (!name.starts_with(temporary_prefix) || name.size() != temporary_prefix.size() + name_length) {
        return false;
    }
    return name.substr(temporary_prefix.size()).find_first_not_of(name_digits) == std::string_view::npos;
}

// The change time too, since the host's copy gives a copy in progress the photo's old modification time.
bool unchanged_for_an_hour(const struct stat& status) {
    time_t last = std::max(status.st_mtime, status.st_ctime);
    return std::time(nullptr) - last > stale_after_seconds;
}

// Removed only while this process holds its lock, so a writer that is still alive keeps its file.
void remove_if_abandoned(int folder, const char* name) {
    Descriptor file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
    struct stat held, named;
    if (::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode) || !unchanged_for_an_hour(held)) return;
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) ::unlinkat(folder, name, 0);
}

}  // namespace

bool descriptors_have_paths() {
    return ::access(descriptor_links, X_OK) == 0;
}

// Its length never depends on the destination's name, so that a name at the system's limit works as
// it does with a plain write.
std::string temporary_name() {
    unsigned long long bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        auto nanoseconds = static_cast<unsigned long long>(now.tv_nsec);
        auto process = static_cast<unsigned long long>(::getpid());
        bits = nanoseconds ^ (process << 32) ^ (names_made.fetch_add(1) << 48);
    }
    std::string name(temporary_prefix);
    for (std::size_t digit = 0; digit < name_length; ++digit, bits >>= 5) name += name_digits[bits & 31];
    return name;
}

TemporaryFile::~TemporaryFile() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
}

int TemporaryFile::open_anonymous(int folder, mode_t mode) {
    folder_ = folder;
    if (!descriptors_have_paths()) return ENOTSUP;
    int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0) {
        int err = errno;
        // A folder removed since it was opened: the kernel says EPERM, a plain open ENOENT.
        struct stat status;
        if (::fstat(folder, &status) == 0 && status.st_nlink == 0) return ENOENT;
        // A file system without anonymous files; every other error is the folder's own.
        return err == EOPNOTSUPP || err == EISDIR || err == EINVAL ? ENOTSUP : err;
    }
    fd_.reset(fd);
    kind_ = Kind::anonymous;
    return 0;
}

int TemporaryFile::open_in_memory() {
    int fd = ::memfd_create("tovrel", MFD_CLOEXEC);
    if (fd < 0) return errno;
    fd_.reset(fd);
    kind_ = Kind::memory;
    return 0;
}

int TemporaryFile::open_named(int folder) {
    folder_ = folder;
    remove_stale_temporaries(folder);
    for (int tries = 0; tries < name_tries; ++tries) {
        std::string name = temporary_name();
        int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, private_mode);
        if (fd < 0) {
            int err = errno;
            remove_own_temporary(folder, name.c_str());
            if (err == EEXIST) continue;
            return err;
        }
        fd_.reset(fd);
        name_ = std::move(name);
        kind_ = Kind::named;
        if (int err = identity_of(fd, identity_)) return err;
        // A file system that keeps no locks still takes the file: the hour's grace covers it.
        ::flock(fd, LOCK_EX | LOCK_NB);
        return 0;
    }
    return EEXIST;
}

std::string TemporaryFile::host_path(const std::string& folder_path) const {
    return named() ? folder_path + "/" + name_ : descriptor_link();
}

std::string TemporaryFile::descriptor_link() const {
    int fd = held_.get() >= 0 ? held_.get() : fd_.get();
    return std::string(descriptor_links) + "/" + std::to_string(fd);
}

int TemporaryFile::complete(const Carried& carried, bool durable) {
    if (in_memory()) return 0;
    bool carries = carried.owner || carried.mode || carried.modified || carried.drop_access_acl ||
                   !carried.attributes.empty();
    if (fd_.get() < 0) {
        if (!carries || !anonymous()) return 0;
        int fd = ::open(descriptor_link().c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return errno;
        fd_.reset(fd);
    }
    if (carries) {
        if (int err = apply(carried, fd_.get())) return err;
    }
    if (durable && ::fsync(fd_.get()) != 0 && errno != EINVAL) return errno;
    if (anonymous() && held_.get() < 0) {
        int held = ::open(descriptor_link().c_str(), O_PATH | O_CLOEXEC);
        if (held < 0) return errno;
        held_.reset(held);
    }
    return fd_.close() == 0 ? 0 : errno;
}

Mapping::~Mapping() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

int Mapping::map(int fd) {
    struct stat status;
    if (::fstat(fd, &status) != 0) return errno;
    if (status.st_size == 0) return 0;
    void* data = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return errno;
    data_ = data;
    size_ = static_cast<std::size_t>(status.st_size);
    return 0;
}

// A folder as the sweep remembers it. The mount's unique id (Linux 6.8 on) keeps a card mounted
// again, whose device number and folder inodes are handed out anew, from passing for one swept.
struct SweptFolder {
    unsigned long long mount = 0;
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const SweptFolder&) const = default;
};

constexpr unsigned int mount_id_unique = 0x4000U;  // STATX_MNT_ID_UNIQUE, beyond older headers

bool swept_folder_of(int folder, SweptFolder& swept) {
    struct statx status;
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_INO | mount_id_unique, &status) == 0) {
        swept.mount = (status.stx_mask & mount_id_unique) ? status.stx_mnt_id : 0;
        swept.device = makedev(status.stx_dev_major, status.stx_dev_minor);
        swept.inode = status.stx_ino;
        return true;
    }
    struct stat self;
    if (::fstat(folder, &self) != 0) return false;
    swept.device = self.st_dev;
    swept.inode = self.st_ino;
    return true;
}

void remove_stale_temporaries(int folder) {
    SweptFolder self;
    if (!swept_folder_of(folder, self)) return;
    // Never destroyed: a daemon thread may still sweep while the process's exit runs destructors.
    static std::mutex& guard = *new std::mutex;
    static auto& swept = *new std::set<SweptFolder>;
    {
        std::lock_guard<std::mutex> lock(guard);
        if (!swept.insert(self).second) return;
    }
    int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (is_temporary_name(entry->d_name)) remove_if_abandoned(folder, entry->d_name);
    }
    ::closedir(entries);
}

}  // namespace disk
