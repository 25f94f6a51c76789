#include "python/atomic_write.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "disk/carry_over.hpp"
#include "disk/descriptor.hpp"
#include "disk/file_writes.hpp"
#include "disk/modes.hpp"
#include "disk/naming.hpp"
#include "disk/temporary_file.hpp"
#include "disk/umask.hpp"
#include "disk/write_target.hpp"
#include "python/calls.hpp"
#include "python/on_disk.hpp"
#include "python/paths.hpp"

namespace python {
namespace {

using disk::Carried;
using disk::Descriptor;
using disk::plain_new_file_mode;
using disk::private_mode;
using disk::Target;
using disk::TemporaryFile;

void check(int err, py::handle name) {
    if (err != 0) raise_os_error(err, name);
}

struct Choice {
    Destination dest;
    py::object name;
    Target target;
};

Choice choice_of(Destination dest) {
    py::object name = fs_path(dest.path);
    std::string path = fs_bytes(name);
    Target target;
    check(on_disk([&] { return disk::find_target(path, target); }), name);
    return {std::move(dest), std::move(name), std::move(target)};
}

// The folder a name is taken in: the one the temporary file was made in, or another one that a link
// led to after the encoding.
class Folder {
public:
    explicit Folder(const Choice& choice) { follow(choice); }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    void follow(const Choice& choice) {
        if (fd_.get() >= 0 && choice.target.folder == path_) return;
        Descriptor opened;
        check(on_disk([&] { return disk::open_folder(choice.target.folder, opened); }), choice.name);
        fd_ = std::move(opened);
        path_ = choice.target.folder;
    }

private:
    Descriptor fd_;
    std::string path_;
};

// Refuses what a plain open for writing refuses. True for a destination that is written into as it
// stands: a pipe or a device, unless the options replace it.
bool written_as_it_stands(const Choice& choice, const WriteOptions& options) {
    const Target& target = choice.target;
    if (!target.status) return false;
    if (S_ISDIR(target.status->st_mode)) raise_os_error(EISDIR, choice.name);
    if (!S_ISREG(target.status->st_mode)) return !options.replace_special;
    // A file that the process may not write stays as it is, as a plain open would leave it.
    check(on_disk([&] { return disk::may_write(target); }), choice.name);
    return false;
}

// What a plain open for writing gives: a pipe's open waits for its reader, and a signal meanwhile
// runs the host's handlers.
Descriptor opened_as_it_stands(const Choice& choice) {
    for (;;) {
        Descriptor file;
        int err = on_disk([&] { return disk::open_as_it_stands(choice.target, file); });
        if (err == 0) return file;
        if (err != EINTR) raise_os_error(err, choice.name);
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
}

void close_checked(Descriptor& file, py::handle name) {
    check(on_disk([&] { return file.close() == 0 ? 0 : errno; }), name);
}

void write_as_it_stands(const Choice& choice, const std::function<void(CheckedFile&)>& write) {
    Descriptor file = opened_as_it_stands(choice);
    {
        CheckedFile checked(file.get(), choice.name);
        write(checked);
        checked.check_size();
    }
    close_checked(file, choice.name);
}

// The complete content of `temp` streamed into a pipe or a device that appeared at the destination.
void stream_as_it_stands(const Choice& choice, const TemporaryFile& temp) {
    Descriptor file = opened_as_it_stands(choice);
    check(on_disk([&] { return disk::copy_all(temp.fd(), file.get()); }), choice.name);
    close_checked(file, choice.name);
}

// Anonymous where the file system makes such files, else in memory; a host copy without /proc,
// which cannot reach a file in memory by a path, gets a named file.
void open_temporary(TemporaryFile& temp, const Folder& folder, mode_t mode, bool for_the_host,
                    py::handle name) {
    int err = on_disk([&] {
        int made = temp.open_anonymous(folder.fd(), mode);
        if (made != ENOTSUP) return made;
        if (for_the_host && !disk::descriptors_have_paths()) return temp.open_named(folder.fd());
        disk::remove_stale_temporaries(folder.fd());  // where the helper will make a named file
        return temp.open_in_memory();
    });
    check(err, name);
}

// What the new file must have once named: what the replaced file carries, or a new file's bits.
Carried carried_for(const Choice& choice, const Folder& folder, const TemporaryFile& temp,
                    const WriteOptions& options, bool replacing) {
    Carried carried;
    if (options.own_mode) {
        carried.mode = options.new_file_mode.value_or(plain_new_file_mode);
    } else if (replacing) {
        carried = on_disk([&] { return disk::carried_by(choice.target); });
    } else if (temp.in_memory()) {
        // An anonymous file was given these bits when it was made; the helper's file is 0600 until named.
        carried.mode = options.new_file_mode.value_or(plain_new_file_mode);
        carried.under_umask = true;
        if (int err = on_disk([&] { return disk::read_umask(folder.fd(), carried.umask); })) {
            raise_os_error(err, choice.name);
        }
    }
    return carried;
}

// Whether the naming replaces what stands there: only a regular file, or what the options replace,
// gets this far with something standing there. A temporary name made in an append-only or immutable
// folder could never be removed again, so such a replace, or a named file there, is refused.
bool refuse_fixed_folder(const Choice& choice, const Folder& folder, const TemporaryFile& temp) {
    bool replacing = !choice.dest.claim && choice.target.status;
    if ((replacing || !temp.anonymous()) && on_disk([&] { return disk::takes_no_removal(folder.fd()); })) {
        raise_os_error(EPERM, choice.name);
    }
    return replacing;
}

// A path of the disk's bytes as the host names it (os.fsdecode).
py::object decoded(const std::string& path) {
    return call_method(py::module_::import("os"), Word::fsdecode, py::bytes(path));
}

// A replace that took the old file away and never gave the new one its name: the new one, at its
// hidden name, is all there is, and the error says where it is.
[[noreturn]] void raise_only_copy(int err, const Choice& choice, const Folder& folder,
                                  const std::string& hidden) {
    py::object kept = decoded(folder.path() + "/" + hidden);
    raise_os_error(err, choice.name, kept, py::str("the file written for it is now only at {}").format(kept));
}

struct NamingOptions {
    WriteOptions write;
    // What the file carries of its own (a copy): used instead of what a replaced file carries.
    std::optional<Carried> own;
};

// Gives the complete file the destination's name; a claimed destination taken since it was chosen
// is chosen again, and a free one that a file took is replaced as that file.
py::object name_file(Choice& choice, Folder& folder, TemporaryFile& temp, const NamingOptions& options,
                     const Rechoose& rechoose) {
    bool durable = options.write.durable;
    for (std::string taken;;) {
        bool replacing = refuse_fixed_folder(choice, folder, temp);
        Carried carried =
            options.own ? *options.own : carried_for(choice, folder, temp, options.write, replacing);
        durable = durable || replacing;
        disk::Naming how = replacing ? disk::Naming::replace : disk::Naming::claim;
        std::string only_copy_at;
        int err = on_disk([&] {
            if (int completed = temp.complete(carried, durable)) return completed;
            return disk::give_name(temp, folder.fd(), choice.target.leaf, how, carried, only_copy_at);
        });
        if (err == 0) break;
        if (!only_copy_at.empty()) raise_only_copy(err, choice, folder, only_copy_at);
        if (err == disk::name_in_doubt) raise_os_error(EEXIST, choice.name);
        if (err != EEXIST) raise_os_error(err, choice.name);
        taken = choice.target.path;
        choice = choice_of(choice.dest.claim ? rechoose() : choice.dest);
        // A naming that offers the same taken name again would never end; a free name that something
        // other than a file took is not replaced.
        if (choice.dest.claim && choice.target.path == taken) raise_os_error(EEXIST, choice.name);
        bool special = choice.target.status && !disk::is_file(choice.target);
        if (!choice.dest.claim && special && !options.write.replace_special)
            raise_os_error(EEXIST, choice.name);
        folder.follow(choice);
    }
    if (durable) check(on_disk([&] { return disk::sync_folder(folder.fd()); }), choice.name);
    return choice.dest.path;
}

}  // namespace

py::object write_atomically(Destination dest, const std::function<void(CheckedFile&)>& write,
                            const WriteOptions& options, const Rechoose& rechoose) {
    Choice choice = choice_of(std::move(dest));
    // Taken since it was chosen: chosen again before any work is done.
    while (choice.dest.claim && choice.target.status) choice = choice_of(rechoose());
    if (written_as_it_stands(choice, options)) {
        write_as_it_stands(choice, write);
        return choice.dest.path;
    }
    Folder folder(choice);
    TemporaryFile temp;
    open_temporary(temp, folder, options.new_file_mode.value_or(plain_new_file_mode), false, choice.name);
    refuse_fixed_folder(choice, folder, temp);  // before any work is done
    {
        CheckedFile file(temp.fd(), choice.name);
        write(file);
        file.check_size();
    }
    // What is replaced must still be what was looked up before the encoding: a link that appeared
    // in the meantime is followed only as the kernel would follow it.
    if (!choice.dest.claim) {
        Choice now = choice_of(choice.dest);
        if (!disk::same_entry(now.target, choice.target)) {
            choice = std::move(now);
            if (written_as_it_stands(choice, options)) {
                stream_as_it_stands(choice, temp);
                return choice.dest.path;
            }
            folder.follow(choice);
        }
    }
    return name_file(choice, folder, temp, NamingOptions{options, std::nullopt}, rechoose);
}

void write_bytes_atomically(py::handle dest, std::string_view data, const WriteOptions& options) {
    write_atomically(
        {py::reinterpret_borrow<py::object>(dest)}, [&](CheckedFile& file) { file.write(data); }, options);
}

py::object copy_atomically(Destination dest, const std::function<void(py::handle path)>& copy,
                           const Rechoose& rechoose) {
    Choice choice = choice_of(std::move(dest));
    while (choice.dest.claim && choice.target.status) choice = choice_of(rechoose());
    Folder folder(choice);
    TemporaryFile temp;
    open_temporary(temp, folder, private_mode, true, choice.name);
    std::string path = temp.host_path(folder.path());
    copy(decoded(path));
    // A copy on the disk has what the host's copy gave it; one in memory hands that on.
    Carried own;
    if (temp.in_memory()) check(on_disk([&] { return disk::carried_by_copy(temp.fd(), own); }), choice.name);
    WriteOptions durable;
    durable.durable = true;
    name_file(choice, folder, temp, NamingOptions{durable, std::move(own)}, rechoose);
    // The folder's own entry too, for a folder made just before the copy.
    check(on_disk([&] { return disk::sync_parent_folder(folder.fd()); }), choice.name);
    return choice.dest.path;
}

}  // namespace python
