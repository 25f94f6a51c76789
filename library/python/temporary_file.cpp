#include "python/temporary_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "python/carry_over.hpp"

namespace python {
namespace {

constexpr mode_t private_mode = 0600;
constexpr mode_t permission_bits = 07777;
constexpr int name_tries = 100;
constexpr const char* descriptor_links = "/proc/self/fd";
constexpr std::string_view temporary_prefix = ".tovrel-";
constexpr std::string_view name_digits = "0123456789abcdefghijklmnopqrstuv";
constexpr std::size_t name_length = 10;
constexpr time_t stale_after_seconds = 60 * 60;

// Mixed into a temporary name when the system has no randomness to give at once.
std::atomic<unsigned long long> names_made{0};

bool is_temporary_name(std::string_view name) {
    if (!name.starts_with(temporary_prefix) || name.size() != temporary_prefix.size() + name_length) {
        return false;
    }
    return name.substr(temporary_prefix.size()).find_first_not_of(name_digits) == std::string_view::npos;
}

// A process killed while its named temporary file was open leaves that file behind. Such files of
// this module that are regular and older than an hour (no write takes that long) are removed, once
// per folder and process, where a named file is about to be made.
void remove_stale_temporaries(int folder) {
    struct stat self;
    if (::fstat(folder, &self) != 0) return;
    static std::mutex guard;
    static std::set<std::pair<dev_t, ino_t>> swept;
    {
        std::lock_guard<std::mutex> lock(guard);
        if (!swept.insert({self.st_dev, self.st_ino}).second) return;
    }
    int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return;
    }
    time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(entries)) {
        if (!is_temporary_name(entry->d_name)) continue;
        struct stat status;
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(status.st_mode) && now - status.st_mtime > stale_after_seconds) {
            ::unlinkat(folder, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

}  // namespace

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
    if (!named_.empty()) ::unlinkat(folder_, named_.c_str(), 0);
}

int TemporaryFile::open(int folder, mode_t mode, bool may_name) {
    folder_ = folder;
    if (::access(descriptor_links, X_OK) == 0) {
        int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            fd_.reset(fd);
            return 0;
        }
        // A file system without anonymous files; every other error is the folder's own.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    if (!may_name) return ENOTSUP;
    remove_stale_temporaries(folder);
    for (int tries = 0; tries < name_tries; ++tries) {
        std::string name = temporary_name();
        int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return errno;
        fd_.reset(fd);
        named_ = name;
        if (mode == private_mode) return 0;
        // The bits the umask gave are learnt from the file itself, and wait until it is complete.
        struct stat status;
        if (::fstat(fd, &status) != 0) return errno;
        settled_mode_ = status.st_mode & permission_bits;
        return ::fchmod(fd, private_mode) == 0 || not_carried(errno) ? 0 : errno;
    }
    return EEXIST;
}

void TemporaryFile::open_in_memory(py::handle name) {
    int fd = ::memfd_create("tovrel", MFD_CLOEXEC);
    if (fd < 0) raise_os_error(errno, name);
    fd_.reset(fd);
    in_memory_ = true;
}

std::string TemporaryFile::descriptor_link() const {
    return std::string(descriptor_links) + "/" + std::to_string(fd());
}

std::string TemporaryFile::host_path(const std::string& folder_path) const {
    return anonymous() ? descriptor_link() : folder_path + "/" + named_;
}

void TemporaryFile::settle_new_mode(py::handle name) {
    if (settled_mode_ && ::fchmod(fd(), *settled_mode_) != 0 && !not_carried(errno))
        raise_os_error(errno, name);
}

}  // namespace python
