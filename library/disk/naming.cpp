#include "disk/naming.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "disk/after_failure.hpp"
#include "disk/file_writes.hpp"
#include "disk/modes.hpp"
#include "disk/system_calls_only.hpp"

namespace disk {
namespace {

constexpr std::size_t helper_stack_size = 64 * 1024;
constexpr std::size_t temporary_name_room = 32;
constexpr int name_tries = 32;

// What the naming helper is asked to do, in plain values it can reach without allocating.
struct Plan {
    enum class Job { link_then_replace, write_then_name, name_entry, rename_over_link };
    Job job;
    int folder;
    const char* leaf;
    bool claim = true;
    const char* descriptor_link = nullptr;  // link_then_replace: the anonymous file
    const char* data = nullptr;             // write_then_name: the content
    std::size_t size = 0;
    const Carried* carried = nullptr;
    const char* from = nullptr;  // name_entry, rename_over_link: the entry in `folder` to name
    Identity file;               // what is named (set by the helper for a file it made or linked)
    dev_t link_device = 0;       // rename_over_link: the link that must still stand at `leaf`
    ino_t link_inode = 0;
    char temporary[temporary_name_room] = {};
    int err = 0;
    std::atomic<bool> finished{false};  // set by the helper as its last act
};

// The file system has no such call, or refuses it for this kind of file.
SYSTEM_CALLS_ONLY bool unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == EPERM;
}

// Another temporary name, when the one given was taken: its last character moves on.
SYSTEM_CALLS_ONLY void next_name(char* name) {
    std::size_t last = std::strlen(name) - 1;
    name[last] = name[last] == 'v' ? '0' : name[last] == '9' ? 'a' : static_cast<char>(name[last] + 1);
}

// After a link: the old name removed. Where that fails, the file keeps its old name only, as after a
// failed rename, and the new name goes only as a proven second name of it.
SYSTEM_CALLS_ONLY int drop_old_name(int folder, const char* from, const char* to, const Identity& file) {
    if (::unlinkat(folder, from, 0) == 0) return 0;
    int err = errno;
    if (moved(folder, from, to, file)) return 0;  // removed, and answered from the new state
    if (what_stands(folder, from, file) == Stands::the_file) remove_if_it_holds(folder, to, file);
    return err;
}

// The name created exclusively (an empty claim) and the file renamed over it. A create that answered
// an error cannot be told from another writer's claim, so that name is left alone; one that answered
// EEXIST while the name holds a claim as new as the file is not taken as a name someone else holds.
SYSTEM_CALLS_ONLY int claim_by_creating(int folder, const char* from, const char* to, const Identity& file) {
    int fd = ::openat(folder, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_mode);
    if (fd < 0) {
        int err = errno;
        return err == EEXIST && claim_in_doubt(folder, to, from) ? name_in_doubt : err;
    }
    Identity claim;
    bool known = identity_of(fd, claim) == 0;
    int err = ::close(fd) == 0 ? 0 : errno;
    if (err == 0) {
        if (::renameat(folder, from, folder, to) == 0) return 0;
        err = errno;
        if (moved(folder, from, to, file)) return 0;
    }
    if (known) remove_own_claim(folder, to, claim);
    return err;
}

// A rung of the claim ladder that the file system does not offer: the next one is tried.
constexpr int not_offered = -1;

// A rename that replaces nothing: 0, the errno, or `not_offered`. Done but answered with an error
// (answered from the new state), it counts as done.
SYSTEM_CALLS_ONLY int rename_not_replacing(int folder, const char* from, const char* to,
                                           const Identity& file) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (unsupported(err)) return not_offered;
    return moved(folder, from, to, file) ? 0 : err;
}

// A hard link, which never replaces, and the old name removed: 0, the errno, or `not_offered` where
// the file system keeps no hard links (or no more of them for this file). A link done but answered
// EEXIST or EIO leaves the new name holding the file, and counts as done.
SYSTEM_CALLS_ONLY int link_then_unlink(int folder, const char* from, const char* to, const Identity& file) {
    if (::linkat(folder, from, folder, to, 0) != 0) {
        int err = errno;
        bool linked = !unsupported(err) && what_stands(folder, to, file) == Stands::the_file;
        if (!linked) return unsupported(err) || err == EMLINK ? not_offered : err;
    }
    return drop_old_name(folder, from, to, file);
}

// The claim ladder: a no-replace rename; else a hard link and the old name removed; else the name
// created exclusively and the file renamed over that empty claim. Never a look followed by a
// rename: another process may take the name in between. On the last rung a name the file system
// cannot hold fails at the create, before the file is touched: some FUSE layers drop the source of
// a rename that fails.
SYSTEM_CALLS_ONLY int claim_entry(int folder, const char* from, const char* to, const Identity& file) {
    int err = rename_not_replacing(folder, from, to, file);
    if (err == not_offered) err = link_then_unlink(folder, from, to, file);
    if (err == not_offered) err = claim_by_creating(folder, from, to, file);
    return err;
}

// Whether a replace that failed took the old file away all the same: its name is free and the new
// file, still at its own name, is all there is of the photo. It is never removed then.
SYSTEM_CALLS_ONLY bool only_copy_left(int folder, const char* from, const char* to, const Identity& file) {
    return what_stands(folder, to, file) == Stands::nothing &&
           what_stands(folder, from, file) == Stands::the_file;
}

// A rename over the name. Some share clients replace by removing the old file and then renaming the
// new one, and that rename fails while a handle of the old file is still being closed: the name is
// then free, and it is asked again a little later each time (about 2.5 s in all).
SYSTEM_CALLS_ONLY int replace_entry(int folder, const char* from, const char* to, const Identity& file) {
    int err = 0;
    for (long pause_ms = 10; pause_ms <= 1280; pause_ms *= 2) {
        if (::renameat(folder, from, folder, to) == 0) return 0;
        err = errno;
        if (moved(folder, from, to, file)) return 0;
        if (!only_copy_left(folder, from, to, file)) return err;
        struct timespec pause{pause_ms / 1000, (pause_ms % 1000) * 1000000};
        ::nanosleep(&pause, nullptr);
    }
    return err;
}

SYSTEM_CALLS_ONLY int name_entry(int folder, const char* from, const char* to, bool claim,
                                 const Identity& file) {
    return claim ? claim_entry(folder, from, to, file) : replace_entry(folder, from, to, file);
}

// After a naming that failed: the temporary name goes, unless it holds all there is of the photo.
SYSTEM_CALLS_ONLY void drop_temporary(const Plan& plan, const Identity& file) {
    if (plan.claim || !only_copy_left(plan.folder, plan.temporary, plan.leaf, file))
        remove_if_it_holds(plan.folder, plan.temporary, file);
}

// The anonymous file's identity, looked up once a step has failed.
SYSTEM_CALLS_ONLY Identity anonymous_file(const Plan& plan) {
    Identity file;
    struct stat status;
    if (::stat(plan.descriptor_link, &status) == 0) file = {status.st_dev, status.st_ino};
    return file;
}

// The anonymous file linked at a free temporary name: another name is tried while the one given is
// taken, and a link answered with an error but done all the same counts as done.
SYSTEM_CALLS_ONLY int link_at_temporary_name(Plan& plan) {
    for (int tries = 0;; ++tries, next_name(plan.temporary)) {
        if (::linkat(AT_FDCWD, plan.descriptor_link, plan.folder, plan.temporary, AT_SYMLINK_FOLLOW) == 0)
            return 0;
        int err = errno;
        if (what_stands(plan.folder, plan.temporary, anonymous_file(plan)) == Stands::the_file) return 0;
        if (err != EEXIST || tries == name_tries) return err;
    }
}

SYSTEM_CALLS_ONLY int link_then_replace(Plan& plan) {
    if (int err = link_at_temporary_name(plan)) return err;
    plan.file = anonymous_file(plan);
    if (int err = name_entry(plan.folder, plan.temporary, plan.leaf, plan.claim, plan.file)) {
        drop_temporary(plan, plan.file);
        return err;
    }
    return 0;
}

// Every descriptor that held a write is flushed and closed, with both results checked, before the
// file is named: a share with write-back caching may report a failed write only there.
SYSTEM_CALLS_ONLY int fill(Plan& plan, int fd) {
    ::flock(fd, LOCK_EX | LOCK_NB);  // a file system that keeps no locks: the sweep's hour of grace
    if (int err = write_all(fd, plan.data, plan.size)) return err;
    if (int err = apply(*plan.carried, fd)) return err;
    if (::fsync(fd) != 0 && errno != EINVAL) return errno;
    return 0;
}

SYSTEM_CALLS_ONLY int write_then_name(Plan& plan) {
    int fd = -1;
    for (int tries = 0;; ++tries, next_name(plan.temporary)) {
        fd = ::openat(plan.folder, plan.temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, private_mode);
        if (fd >= 0) break;
        int err = errno;
        remove_own_temporary(plan.folder, plan.temporary);
        if (err != EEXIST || tries == name_tries) return err;
    }
    Identity& file = plan.file;
    int err = identity_of(fd, file);
    if (err == 0) err = fill(plan, fd);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0) {
        err = name_entry(plan.folder, plan.temporary, plan.leaf, plan.claim, file);
        if (err != 0) drop_temporary(plan, file);
    } else {
        remove_if_it_holds(plan.folder, plan.temporary, file);
    }
    return err;
}

// Whether `name` is still the user's link that the file is to replace.
SYSTEM_CALLS_ONLY bool is_the_link(const Plan& plan, const char* name) {
    struct stat status;
    return ::fstatat(plan.folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode) &&
           status.st_dev == plan.link_device && status.st_ino == plan.link_inode;
}

// The two names swapped in one call, and the link that came out removed; whatever else came out is
// swapped back, never removed.
SYSTEM_CALLS_ONLY int swap_out_link(Plan& plan) {
    if (is_the_link(plan, plan.from)) return ::unlinkat(plan.folder, plan.from, 0) == 0 ? 0 : errno;
    ::renameat2(plan.folder, plan.from, plan.folder, plan.leaf, RENAME_EXCHANGE);
    return EEXIST;
}

// Without a swap: the link moved aside to the temporary name, the file given the freed name, and the
// link removed only once the file holds it; should anything else stand there, it is put back.
SYSTEM_CALLS_ONLY int move_link_aside(Plan& plan) {
    Identity link{plan.link_device, plan.link_inode};
    if (::renameat(plan.folder, plan.leaf, plan.folder, plan.temporary) != 0) {
        int err = errno;
        if (!moved(plan.folder, plan.leaf, plan.temporary, link)) return err;
    }
    if (!is_the_link(plan, plan.temporary)) {
        struct stat status;
        if (::fstatat(plan.folder, plan.temporary, &status, AT_SYMLINK_NOFOLLOW) == 0)
            claim_entry(plan.folder, plan.temporary, plan.leaf, {status.st_dev, status.st_ino});
        return EEXIST;
    }
    if (int err = claim_entry(plan.folder, plan.from, plan.leaf, plan.file)) {
        claim_entry(plan.folder, plan.temporary, plan.leaf, link);  // the user's link, back at its name
        return err;
    }
    ::unlinkat(plan.folder, plan.temporary, 0);
    return 0;
}

SYSTEM_CALLS_ONLY int rename_over_link(Plan& plan) {
    if (::renameat2(plan.folder, plan.from, plan.folder, plan.leaf, RENAME_EXCHANGE) == 0)
        return swap_out_link(plan);
    if (!unsupported(errno)) return errno;
    return move_link_aside(plan);
}

SYSTEM_CALLS_ONLY void run(Plan& plan) {
    switch (plan.job) {
        case Plan::Job::link_then_replace:
            plan.err = link_then_replace(plan);
            break;
        case Plan::Job::write_then_name:
            plan.err = write_then_name(plan);
            break;
        case Plan::Job::name_entry:
            plan.err = name_entry(plan.folder, plan.from, plan.leaf, plan.claim, plan.file);
            break;
        case Plan::Job::rename_over_link:
            plan.err = rename_over_link(plan);
            break;
    }
    plan.finished.store(true);
}

SYSTEM_CALLS_ONLY int helper_main(void* argument) {
    ::setpgid(0, 0);
    run(*static_cast<Plan*>(argument));
    return 0;
}

// Runs the plan in the helper: 0, or the errno of the step that failed. Signals stay blocked from
// before the helper starts until it has ended, so that no handler of this process runs on the
// helper's stack (posix_spawn does the same). A helper that did not record its end was ended part of
// the way, after any of its steps, the naming included: EIO, unless it recorded the step's own
// error, though the file may stand at its name. Where no helper can be started (a pids limit), the
// steps run on this thread: they change nothing process-wide (the umask comes read, in `carried`).
int run_in_helper(Plan& plan) {
    plan.err = 0;
    std::unique_ptr<char[]> stack(new char[helper_stack_size]);
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    // CLONE_VFORK: this thread waits until the helper is done; no signal is sent when it ends.
    pid_t helper = ::clone(helper_main, stack.get() + helper_stack_size, CLONE_VM | CLONE_VFORK, &plan);
    if (helper > 0) {
        int status = 0;
        while (::waitpid(helper, &status, __WCLONE) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (helper < 0) run(plan);  // no process to be had: the steps are taken here
    if (plan.finished.load()) return plan.err;
    return plan.err != 0 ? plan.err : EIO;
}

void name_temporary(Plan& plan) {
    std::string name = temporary_name();
    std::memcpy(plan.temporary, name.c_str(), name.size() + 1);
}

}  // namespace

int give_name(TemporaryFile& temp, int folder, const std::string& leaf, Naming how, const Carried& carried,
              std::string& only_copy_at) {
    only_copy_at.clear();
    Plan plan;
    plan.folder = folder;
    plan.leaf = leaf.c_str();
    plan.claim = how == Naming::claim;
    name_temporary(plan);
    std::string link;
    Mapping content;
    if (temp.anonymous()) {
        link = temp.descriptor_link();
        plan.descriptor_link = link.c_str();
        // One call, which a kill cannot split.
        if (plan.claim) {
            if (::linkat(AT_FDCWD, link.c_str(), folder, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
            int err = errno;
            bool linked =
                !unsupported(err) && what_stands(folder, plan.leaf, anonymous_file(plan)) == Stands::the_file;
            return linked ? 0 : err;
        }
        plan.job = Plan::Job::link_then_replace;
    } else if (temp.in_memory()) {
        if (int err = content.map(temp.fd())) return err;
        plan.job = Plan::Job::write_then_name;
        plan.data = content.data();
        plan.size = content.size();
        plan.carried = &carried;
    } else {
        plan.job = Plan::Job::name_entry;
        plan.from = temp.name().c_str();
        plan.file = temp.identity();
        if (temp.folder() != folder) return EXDEV;
    }
    int err = run_in_helper(plan);
    const char* own = temp.named() ? plan.from : plan.temporary;
    bool kept = err != 0 && !plan.claim && only_copy_left(folder, own, plan.leaf, plan.file);
    if (kept) only_copy_at = own;
    if ((err == 0 || kept) && temp.named()) temp.forget_name();
    return err;
}

int rename_without_replacing(int folder, const std::string& from, const std::string& to) {
    Plan plan;
    plan.job = Plan::Job::name_entry;
    plan.folder = folder;
    plan.from = from.c_str();
    plan.leaf = to.c_str();
    // Read before the rename: once it is done, only the new name can say where the file went.
    struct stat status;
    if (::fstatat(folder, plan.from, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    plan.file = {status.st_dev, status.st_ino};
    // One call where the file system has it; the ladder's longer steps go to the helper.
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (!unsupported(err) && moved(folder, plan.from, plan.leaf, plan.file)) return 0;
    if (err == EEXIST || !unsupported(err)) return err;
    return run_in_helper(plan);
}

int rename_over_link(int folder, const std::string& from, const std::string& to, std::string& link_left_at) {
    link_left_at.clear();
    struct stat link;
    if (::fstatat(folder, to.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? EEXIST : errno;
    if (!S_ISLNK(link.st_mode)) return EEXIST;
    struct stat source;
    if (::fstatat(folder, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    Plan plan;
    plan.file = {source.st_dev, source.st_ino};
    plan.job = Plan::Job::rename_over_link;
    plan.folder = folder;
    plan.from = from.c_str();
    plan.leaf = to.c_str();
    plan.link_device = link.st_dev;
    plan.link_inode = link.st_ino;
    name_temporary(plan);
    int err = run_in_helper(plan);
    // Never removed: it is the user's, and the sweep passes over links.
    if (err != 0 && is_the_link(plan, plan.temporary)) link_left_at = plan.temporary;
    return err;
}

}  // namespace disk
