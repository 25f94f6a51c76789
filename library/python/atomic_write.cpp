#include "python/atomic_write.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "python/calls.hpp"
#include "python/carry_over.hpp"
#include "disk/descriptor.hpp"
#include "python/in_place.hpp"
#include "python/paths.hpp"
#include "python/take_name.hpp"
#include "python/temporary_file.hpp"
#include "python/write_target.hpp"

namespace python {

using disk::Descriptor;
namespace {

constexpr mode_t plain_new_file_mode = 0666;
constexpr mode_t private_mode = 0600;
constexpr std::size_t stream_chunk = 1 << 20;

Descriptor open_folder(const std::string& folder, py::handle name) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be written but not listed is still a folder to write in.
    if (fd < 0 && errno == EACCES) fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) raise_os_error(errno, name);
    return Descriptor(fd);
}

// The folder a name is taken in: the one the temporary file was made in, or another one that a link
// led to after the encoding.
class FolderAt {
public:
    FolderAt(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    int fd() const { return fd_; }
    void follow(const Target& target, py::handle name) {
        if (target.folder == path_) return;
        other_ = open_folder(target.folder, name);
        fd_ = other_.get();
        path_ = target.folder;
    }

private:
    std::string path_;
    int fd_;
    Descriptor other_;
};

// An append-only or immutable folder: a temporary name made there could never be removed again.
bool takes_no_rename(int folder) {
    int flags = 0;
    if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0) return false;  // a file system without such flags
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// So that the rename itself survives a crash: without it the folder may come back without either file.
void sync_folder(int folder, py::handle name) {
    if (::fsync(folder) != 0 && errno != EINVAL && errno != EBADF) raise_os_error(errno, name);
}

void write_checked(int fd, const std::function<void(CheckedFile&)>& write, py::handle name) {
    CheckedFile file(fd, name);
    write(file);
    file.check_size();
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

// Refuses what a plain open for writing refuses. True for a destination that is written into as it
// stands: a pipe or a device, unless the options replace it.
bool written_as_it_stands(const Choice& choice, const WriteOptions& options) {
    const Target& target = choice.target;
    if (!target.status) return false;
    if (S_ISDIR(target.status->st_mode)) raise_os_error(EISDIR, choice.name);
    if (!S_ISREG(target.status->st_mode)) return !options.replace_special;
    // A file that the process may not write stays as it is, as a plain open would leave it.
    if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) raise_os_error(errno, choice.name);
    return false;
}

// The complete content of `from` streamed into a pipe or a device that appeared at the destination.
void stream_into(const Choice& choice, int from) {
    write_in_place(
        choice.target,
        [&](CheckedFile& file) {
            std::vector<char> buffer(stream_chunk);
            for (off_t at = 0;;) {
                ssize_t count = ::pread(from, buffer.data(), buffer.size(), at);
                if (count < 0 && errno == EINTR) continue;
                if (count < 0) raise_os_error(errno, choice.name);
                if (count == 0) return;
                file.write(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
                at += count;
            }
        },
        choice.name);
}

// The checked in-place write of the complete temporary file; a destination taken since it was
// chosen is chosen again (a claim) or looked up again (a replace).
py::object finish_in_place(Choice& choice, FolderAt& folder, const TemporaryFile& temp,
                           const WriteOptions& options, bool durable, const Rechoose& rechoose) {
    mode_t mode = options.new_file_mode.value_or(plain_new_file_mode);
    for (;;) {
        bool create = !is_file(choice.target);
        if (copy_in_place(folder.fd(), choice.target.leaf, temp.fd(), create, mode, choice.name)) break;
        choice = choice.dest.claim ? choice_of(rechoose()) : choice_of(choice.dest);
        folder.follow(choice.target, choice.name);
    }
    if (durable) sync_folder(folder.fd(), choice.name);
    return choice.dest.path;
}

// Who may not be dispossessed and what must be carried, before the name is given. False when the
// replace would take the photo from its owner.
bool prepare(const Choice& at, TemporaryFile& temp, bool& durable) {
    if (is_file(at.target)) {
        if (!carry_metadata(at.target, temp.fd(), at.name)) return false;
        durable = true;
    } else {
        temp.settle_new_mode(at.name);
    }
    return true;
}

// Errors of a rename over a file that a write into it would not meet: a sticky folder of another
// user, an append-only folder, a file that is itself a mount point.
bool rename_refused(int err) {
    return err == EPERM || err == EACCES || err == EBUSY || err == EXDEV;
}

}  // namespace

py::object write_atomically(Destination dest, const std::function<void(CheckedFile&)>& write,
                            const WriteOptions& options, const Rechoose& rechoose) {
    Choice choice = choice_of(std::move(dest));
    // Taken since it was chosen: chosen again before any work is done.
    while (choice.dest.claim && choice.target.status) choice = choice_of(rechoose());
    if (written_as_it_stands(choice, options)) {
        write_in_place(choice.target, write, choice.name);
        return choice.dest.path;
    }

    Descriptor home = open_folder(choice.target.folder, choice.name);
    FolderAt folder(choice.target.folder, home.get());
    bool fixed = takes_no_rename(home.get());
    TemporaryFile temp;
    bool in_place = fixed && is_file(choice.target);
    if (in_place) {
        temp.open_in_memory(choice.name);
    } else if (int err = temp.open(home.get(), options.new_file_mode.value_or(plain_new_file_mode), !fixed)) {
        // A folder that takes no new entry around a writable file: written in place.
        in_place = (err == EACCES || err == EROFS || err == EPERM) && is_file(choice.target);
        // A new file in an append-only folder without anonymous files: created in place.
        if (!in_place && !(err == ENOTSUP && fixed)) raise_os_error(err, choice.name);
        temp.open_in_memory(choice.name);
    }
    write_checked(temp.fd(), write, choice.name);

    // What is replaced must still be what was looked up before the encoding: a link that appeared
    // in the meantime is followed only as the kernel would follow it.
    if (!choice.dest.claim) {
        Target now = target_of(choice.name);
        if (!same_entry(now, choice.target)) {
            choice.target = std::move(now);
            if (written_as_it_stands(choice, options)) {
                stream_into(choice, temp.fd());
                return choice.dest.path;
            }
            folder.follow(choice.target, choice.name);
        }
    }

    // What a replaced file carried, and the flush, come before the name; a new file needs no flush,
    // since a crash can then cost only the new file, unless its source is about to go.
    bool durable = options.durable;
    if (in_place || temp.in_memory() || !prepare(choice, temp, durable)) {
        return finish_in_place(choice, folder, temp, options, durable, rechoose);
    }
    if (durable && ::fsync(temp.fd()) != 0) raise_os_error(errno, choice.name);
    while (choice.dest.claim && !claim_name(temp, folder.fd(), choice.target.leaf, choice.name)) {
        bool was_new = !choice.target.status;
        choice = choice_of(rechoose());
        folder.follow(choice.target, choice.name);
        // Chosen anew as a file to replace: it carries that file's metadata, not a new file's.
        if (!choice.dest.claim && is_file(choice.target) && was_new && !prepare(choice, temp, durable)) {
            return finish_in_place(choice, folder, temp, options, durable, rechoose);
        }
    }
    if (!choice.dest.claim) {
        bool free = !choice.target.status && claim_name(temp, folder.fd(), choice.target.leaf, choice.name);
        if (int err = free ? 0 : replace_name(temp, folder.fd(), choice.target.leaf)) {
            if (!rename_refused(err) || !is_file(choice.target)) raise_os_error(err, choice.name);
            return finish_in_place(choice, folder, temp, options, durable, rechoose);
        }
    }
    if (durable) sync_folder(folder.fd(), choice.name);
    return choice.dest.path;
}

void write_bytes_atomically(py::handle dest, std::string_view data, const WriteOptions& options) {
    write_atomically(
        {py::reinterpret_borrow<py::object>(dest)}, [&](CheckedFile& file) { file.write(data); }, options);
}

py::object copy_atomically(Destination dest, const std::function<void(py::handle path)>& copy,
                           const Rechoose& rechoose) {
    Choice choice = choice_of(std::move(dest));
    // A naming of the host's that hands over a taken name has the copy replace what stands there.
    bool claim = !choice.target.status;
    Descriptor home = open_folder(choice.target.folder, choice.name);
    FolderAt folder(choice.target.folder, home.get());
    TemporaryFile temp;
    if (int err = temp.open(home.get(), private_mode)) raise_os_error(err, choice.name);
    std::string path = temp.host_path(choice.target.folder);
    copy(call_method(py::module_::import("os"), Word::fsdecode, py::bytes(path)));
    if (::fsync(temp.fd()) != 0) raise_os_error(errno, choice.name);
    while (claim && !claim_name(temp, folder.fd(), choice.target.leaf, choice.name)) {
        std::string taken = choice.target.path;
        choice = choice_of(rechoose());
        // A naming that offers the same taken name again would never end.
        if (choice.target.path == taken) raise_os_error(EEXIST, choice.name);
        folder.follow(choice.target, choice.name);
    }
    if (!claim) {
        if (int err = replace_name(temp, folder.fd(), choice.target.leaf)) raise_os_error(err, choice.name);
    }
    sync_folder(folder.fd(), choice.name);
    // The folder's own entry too, for a folder made just before the copy.
    Descriptor parent(::openat(folder.fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() >= 0) sync_folder(parent.get(), choice.name);
    return choice.dest.path;
}

}  // namespace python
