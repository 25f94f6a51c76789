#include "host/atomic_write.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/descriptor.hpp"
#include "host/paths.hpp"

namespace host {
namespace {

constexpr int max_link_hops = 40;  // the kernel's own limit for one path lookup
constexpr mode_t plain_new_file_mode = 0666;
constexpr mode_t private_mode = 0600;
constexpr mode_t permission_bits = 07777;
constexpr int name_tries = 100;
constexpr const char* access_acl = "system.posix_acl_access";
constexpr const char* descriptor_links = "/proc/self/fd";

// Mixed into a temporary name when the system has no randomness to give at once.
std::atomic<unsigned long long> names_made{0};

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file that a plain open of a path for writing reaches, links followed, and what stands there.
struct Target {
    std::string path;
    std::string folder;
    std::optional<struct stat> status;  // empty when nothing stands there
};

Target target_of(py::handle name) {
    std::string path = fs_bytes(name);
    for (int hops = 0; hops <= max_link_hops; ++hops) {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT) raise_os_error(errno, name);
            return {path, folder_of(path), std::nullopt};  // a missing folder fails at the creation
        }
        if (!S_ISLNK(status.st_mode)) return {path, folder_of(path), status};
        char link[PATH_MAX];
        ssize_t length = ::readlink(path.c_str(), link, sizeof link);
        if (length < 0) raise_os_error(errno, name);
        if (static_cast<std::size_t>(length) == sizeof link) raise_os_error(ENAMETOOLONG, name);
        std::string to(link, static_cast<std::size_t>(length));
        path = to.starts_with('/') ? to : folder_of(path) + "/" + to;
    }
    raise_os_error(ELOOP, name);
}

// A name for the moment between a complete file and its rename. Its length never depends on the
// destination's name, so that a name at the system's limit works as it does with a plain write.
std::string temporary_name() {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuv";
    unsigned long long bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        auto nanoseconds = static_cast<unsigned long long>(now.tv_nsec);
        auto process = static_cast<unsigned long long>(::getpid());
        bits = nanoseconds ^ (process << 32) ^ (names_made.fetch_add(1) << 48);
    }
    std::string name = ".tovrel-";
    for (int digit = 0; digit < 10; ++digit, bits >>= 5) name += digits[bits & 31];
    return name;
}

// The two steps that give an anonymous file the name of a file it replaces. Between them it has a
// temporary name, so they run in a short-lived process that shares this one's memory: a kill of this
// process cannot stop them half-way and leave the temporary name behind.
struct NameSteps {
    enum Step { link, rename };
    const char* descriptor_link;
    const char* temporary;
    const char* target;
    Step step = link;
    int err = 0;
};

// Runs in the helper process, on a stack of its own: system calls only.
__attribute__((no_sanitize("address", "undefined"))) int run_name_steps(void* argument) {
    auto* steps = static_cast<NameSteps*>(argument);
    steps->step = NameSteps::link;
    long linked = ::syscall(SYS_linkat, AT_FDCWD, steps->descriptor_link, AT_FDCWD, steps->temporary,
                            AT_SYMLINK_FOLLOW);
    if (linked != 0) {
        steps->err = errno;
        return 0;
    }
    steps->step = NameSteps::rename;
    if (::syscall(SYS_renameat2, AT_FDCWD, steps->temporary, AT_FDCWD, steps->target, 0) != 0) {
        steps->err = errno;
        ::syscall(SYS_unlinkat, AT_FDCWD, steps->temporary, 0);
    }
    return 0;
}

// 0, or the errno of the step that failed.
int take_name(NameSteps& steps) {
    constexpr std::size_t stack_size = 64 * 1024;
    std::unique_ptr<char[]> stack(new char[stack_size]);
    pid_t helper;
    {
        WithoutInterpreterLock unlocked;
        // CLONE_VFORK: this thread waits until the helper is done; no signal is sent when it ends.
        helper = ::clone(run_name_steps, stack.get() + stack_size, CLONE_VM | CLONE_VFORK, &steps);
        int status;
        while (helper > 0 && ::waitpid(helper, &status, __WCLONE) < 0 && errno == EINTR) {
        }
    }
    if (helper < 0) run_name_steps(&steps);  // no process to be had: the steps are taken here
    return steps.err;
}

// The new content until it is given the destination's name. Anonymous where the file system can
// make it so and /proc can name it later, so that a process killed before the end leaves nothing
// behind; otherwise a named file, private until complete, removed on every way out but the rename.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!named_.empty()) ::unlink(named_.c_str());
    }

    // 0, or the errno of the failure.
    int open(const std::string& folder, mode_t mode) {
        folder_ = folder;
        if (::access(descriptor_links, X_OK) == 0) {
            int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
            if (fd >= 0) {
                fd_.reset(fd);
                return 0;
            }
            // A file system without anonymous files; every other error is the folder's own.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        }
        for (int tries = 0; tries < name_tries; ++tries) {
            std::string path = folder + "/" + temporary_name();
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) return errno;
            fd_.reset(fd);
            named_ = path;
            if (mode == private_mode) return 0;
            // The bits the umask gave are learnt from the file itself, and wait until it is complete.
            struct stat status;
            if (::fstat(fd, &status) != 0) return errno;
            settled_mode_ = status.st_mode & permission_bits;
            return ::fchmod(fd, private_mode) == 0 ? 0 : errno;
        }
        return EEXIST;
    }

    int fd() const { return fd_.get(); }

    // A new file's bits, as creating it at the destination would have given them.
    void settle_new_mode(py::handle name) {
        if (settled_mode_ && ::fchmod(fd(), *settled_mode_) != 0) raise_os_error(errno, name);
    }

    // Gives the file `target`'s name only while nothing stands there: false when something does.
    bool link_if_free(const std::string& target, py::handle name) {
        if (named_.empty()) {
            if (link_to(target) == 0) return true;
            if (errno == EEXIST) return false;
            raise_os_error(errno, name);
        }
        if (::renameat2(AT_FDCWD, named_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            named_.clear();
            return true;
        }
        if (errno == EEXIST) return false;
        if (errno != EINVAL && errno != ENOSYS) raise_os_error(errno, name);
        // No such rename on this file system: a hard link refuses a taken name just as well.
        if (::link(named_.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST) return false;
            raise_os_error(errno, name);
        }
        ::unlink(std::exchange(named_, std::string()).c_str());
        return true;
    }

    // Gives the file `target`'s name, replacing what stands there.
    void replace(const std::string& target, bool was_free, py::handle name) {
        if (!named_.empty()) {
            close_checked(name);
            if (::rename(named_.c_str(), target.c_str()) != 0) raise_os_error(errno, name);
            named_.clear();
            return;
        }
        if (was_free && link_if_free(target, name)) return;
        std::string link = descriptor_link();
        for (int tries = 0; tries < name_tries; ++tries) {
            std::string path = folder_ + "/" + temporary_name();
            NameSteps steps{
                .descriptor_link = link.c_str(), .temporary = path.c_str(), .target = target.c_str()};
            int err = take_name(steps);
            if (err == EEXIST && steps.step == NameSteps::link) continue;
            if (err != 0) raise_os_error(err, name);
            return;
        }
        raise_os_error(EEXIST, name);
    }

private:
    // The anonymous file's link in /proc, which any process may follow to name it.
    std::string descriptor_link() const { return std::string(descriptor_links) + "/" + std::to_string(fd()); }

    int link_to(const std::string& path) const {
        return ::linkat(AT_FDCWD, descriptor_link().c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    }

    void close_checked(py::handle name) {
        if (fd() >= 0 && fd_.close() != 0) raise_os_error(errno, name);
    }

    Descriptor fd_;
    std::string folder_;
    std::string named_;  // empty for an anonymous file, and once renamed
    std::optional<mode_t> settled_mode_;
};

// What a file system or a process may refuse to carry over without the replace being wrong.
bool not_carried(int err) {
    return err == ENOTSUP || err == EPERM || err == EACCES || err == E2BIG || err == ENODATA || err == EINVAL;
}

// `call(buffer, size)` as the extended-attribute calls behave: the size needed when given none,
// ERANGE when the value grew in between. Empty, with errno set, on a failure.
template <class Call>
std::optional<std::vector<char>> read_sized(Call call) {
    for (;;) {
        ssize_t size = call(nullptr, 0);
        if (size < 0) return std::nullopt;
        std::vector<char> buffer(static_cast<std::size_t>(size));
        if (size == 0) return buffer;
        ssize_t read = call(buffer.data(), buffer.size());
        if (read >= 0) {
            buffer.resize(static_cast<std::size_t>(read));
            return buffer;
        }
        if (errno != ERANGE) return std::nullopt;
    }
}

// Tags, labels and the access ACL of the replaced file, set on the new one before it is renamed.
void carry_attributes(const std::string& source, int fd, py::handle name) {
    auto names = read_sized(
        [&](char* buffer, std::size_t size) { return ::llistxattr(source.c_str(), buffer, size); });
    if (!names) {
        if (not_carried(errno)) return;
        raise_os_error(errno, name);
    }
    bool had_acl = false;
    for (std::size_t at = 0; at < names->size();) {
        const char* attribute = names->data() + at;
        at += std::strlen(attribute) + 1;
        had_acl = had_acl || std::strcmp(attribute, access_acl) == 0;
        auto value = read_sized([&](char* buffer, std::size_t size) {
            return ::lgetxattr(source.c_str(), attribute, buffer, size);
        });
        if (!value) {
            if (not_carried(errno)) continue;
            raise_os_error(errno, name);
        }
        if (::fsetxattr(fd, attribute, value->data(), value->size(), 0) != 0 && !not_carried(errno)) {
            raise_os_error(errno, name);
        }
    }
    // A default ACL of the folder gives a new file an access ACL that the replaced one did not have.
    if (!had_acl && ::fremovexattr(fd, access_acl) != 0 && !not_carried(errno)) raise_os_error(errno, name);
}

// Owner and group first (a change of owner clears set-id bits), then the attributes, then the bits.
void carry_metadata(const Target& target, int fd, py::handle name) {
    const struct stat& before = *target.status;
    if (::fchown(fd, before.st_uid, before.st_gid) != 0) {
        if (!not_carried(errno)) raise_os_error(errno, name);
        // Not the process's to give away: the group still, where the process belongs to it.
        if (::fchown(fd, static_cast<uid_t>(-1), before.st_gid) != 0 && !not_carried(errno)) {
            raise_os_error(errno, name);
        }
    }
    carry_attributes(target.path, fd, name);
    if (::fchmod(fd, before.st_mode & permission_bits) != 0) raise_os_error(errno, name);
}

// So that the rename itself survives a crash: without it the folder may come back without either file.
void sync_folder(const std::string& folder, py::handle name) {
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) raise_os_error(errno, name);
    if (::fsync(directory.get()) != 0 && errno != EINVAL) raise_os_error(errno, name);
}

void write_checked(int fd, const std::function<void(CheckedFile&)>& write, py::handle name) {
    CheckedFile file(fd, name);
    write(file);
    file.check_size();
}

// Where a plain write is the only write there is: the destination is opened, truncated and written.
void write_in_place(const Target& target, const std::function<void(CheckedFile&)>& write, py::handle name) {
    Descriptor file;
    for (;;) {
        int fd, err;
        {
            WithoutInterpreterLock unlocked;  // a pipe's open waits for its reader
            fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, plain_new_file_mode);
            err = errno;
        }
        if (fd >= 0) {
            file.reset(fd);
            break;
        }
        if (err != EINTR) raise_os_error(err, name);
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    write_checked(file.get(), write, name);
    if (file.close() != 0) raise_os_error(errno, name);
}

bool is_file(const Target& target) {
    return target.status && S_ISREG(target.status->st_mode);
}

struct Choice {
    Destination dest;
    py::object name;
    Target target;
};

Choice choice_of(Destination dest) {
    py::object name = fs_path(dest.path);
    Target target = target_of(name);
    return {std::move(dest), std::move(name), std::move(target)};
}

}  // namespace

py::object write_atomically(Destination dest, const std::function<void(CheckedFile&)>& write,
                            const WriteOptions& options, const Rechoose& rechoose) {
    Choice choice = choice_of(std::move(dest));
    // Taken since it was chosen: chosen again before any work is done.
    while (choice.dest.claim && choice.target.status) choice = choice_of(rechoose());
    const py::object& name = choice.name;
    const Target& target = choice.target;
    if (target.status) {
        if (S_ISDIR(target.status->st_mode)) raise_os_error(EISDIR, name);
        if (!S_ISREG(target.status->st_mode) && !options.replace_special) {
            write_in_place(target, write, name);
            return choice.dest.path;
        }
        // A file that the process may not write stays as it is, as a plain open would leave it.
        bool writable = ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) == 0;
        if (S_ISREG(target.status->st_mode) && !writable) raise_os_error(errno, name);
    }

    TempFile temp;
    if (int err = temp.open(target.folder, options.new_file_mode.value_or(plain_new_file_mode))) {
        // A folder that takes no new entry around a writable file: the one case with no replace.
        if ((err == EACCES || err == EROFS) && is_file(target)) {
            write_in_place(target, write, name);
            return choice.dest.path;
        }
        raise_os_error(err, name);
    }
    write_checked(temp.fd(), write, name);

    // What a replaced file carried, and the flush, come before the name; a new file needs no flush,
    // since a crash can then cost only the new file, unless its source is about to go.
    bool durable = options.durable;
    auto prepare = [&](const Choice& at) {
        if (is_file(at.target)) {
            carry_metadata(at.target, temp.fd(), at.name);
            durable = true;
        } else {
            temp.settle_new_mode(at.name);
        }
        if (durable && ::fsync(temp.fd()) != 0) raise_os_error(errno, at.name);
    };
    prepare(choice);
    while (choice.dest.claim && !temp.link_if_free(choice.target.path, choice.name)) {
        bool was_new = !choice.target.status;
        choice = choice_of(rechoose());
        // Chosen anew as a file to replace: it carries that file's metadata, not a new file's.
        if (!choice.dest.claim && is_file(choice.target) && was_new) prepare(choice);
    }
    if (!choice.dest.claim) temp.replace(choice.target.path, !choice.target.status, choice.name);
    if (durable) sync_folder(choice.target.folder, choice.name);
    return choice.dest.path;
}

void write_bytes_atomically(py::handle dest, std::string_view data, const WriteOptions& options) {
    write_atomically(
        {py::reinterpret_borrow<py::object>(dest)}, [&](CheckedFile& file) { file.write(data); }, options);
}

void copy_whole_or_not(py::handle dest, const std::function<void()>& copy) {
    std::optional<std::string> fresh;  // the copy's path, when nothing stands there yet
    try {
        std::string path = fs_bytes(dest);
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) fresh = path;
    } catch (py::error_already_set&) {
        // Not a path: the copy itself reports that, with its own error.
    }
    try {
        copy();
    } catch (...) {
        if (fresh) ::unlink(fresh->c_str());
        throw;
    }
}

}  // namespace host
