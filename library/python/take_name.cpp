#include "python/take_name.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "python/checked_file.hpp"

namespace python {
namespace {

constexpr int name_tries = 100;

// The file system has no such call, or refuses it for this kind of file.
bool unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == EPERM;
}

// The two steps that give an anonymous file the name of a file it replaces. Between them it has a
// temporary name, so they run in a short-lived process that shares this one's memory and has a
// process group of its own: neither a kill of this process nor one of its group can stop them
// half-way and leave the temporary name behind.
struct NameSteps {
    enum Step { link, rename };
    const char* descriptor_link;
    int folder;
    const char* temporary;
    const char* target;
    Step step = link;
    int err = 0;
    bool finished = false;  // set by the helper as its last act
};

// System calls only: in the helper process, on a stack of its own.
__attribute__((no_sanitize("address", "undefined"))) void run_name_steps(NameSteps* steps) {
    steps->step = NameSteps::link;
    long linked = ::syscall(SYS_linkat, AT_FDCWD, steps->descriptor_link, steps->folder, steps->temporary,
                            AT_SYMLINK_FOLLOW);
    if (linked != 0) {
        steps->err = errno;
    } else {
        steps->step = NameSteps::rename;
        if (::syscall(SYS_renameat2, steps->folder, steps->temporary, steps->folder, steps->target, 0) != 0) {
            steps->err = errno;
            ::syscall(SYS_unlinkat, steps->folder, steps->temporary, 0);
        }
    }
    steps->finished = true;
}

__attribute__((no_sanitize("address", "undefined"))) int helper_main(void* argument) {
    ::syscall(SYS_setpgid, 0, 0);
    run_name_steps(static_cast<NameSteps*>(argument));
    return 0;
}

// 0, or the errno of the step that failed. A helper that did not finish and exit normally (killed
// on its own) has done nothing that counts: EIO, unless it recorded the step's own error.
int take_name(NameSteps& steps) {
    constexpr std::size_t stack_size = 64 * 1024;
    std::unique_ptr<char[]> stack(new char[stack_size]);
    pid_t helper;
    int status = 0;
    bool waited = false;
    {
        WithoutInterpreterLock unlocked;
        // CLONE_VFORK: this thread waits until the helper is done; no signal is sent when it ends.
        helper = ::clone(helper_main, stack.get() + stack_size, CLONE_VM | CLONE_VFORK, &steps);
        while (helper > 0) {
            if (::waitpid(helper, &status, __WCLONE) == helper) {
                waited = true;
                break;
            }
            if (errno != EINTR) break;
        }
    }
    if (helper < 0) {
        run_name_steps(&steps);  // no process to be had: the steps are taken here
        return steps.err;
    }
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !steps.finished) {
        return steps.err != 0 ? steps.err : EIO;
    }
    return steps.err;
}

// Where neither a no-replace rename nor a link exists: an exclusive create holds the name, and the
// complete file is renamed over that empty claim.
bool claim_by_creating(TemporaryFile& temp, int folder, const std::string& leaf, py::handle name) {
    int claim = ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (claim < 0) {
        if (errno == EEXIST) return false;
        raise_os_error(errno, name);
    }
    ::close(claim);
    if (::renameat(temp.folder(), temp.name().c_str(), folder, leaf.c_str()) != 0) {
        int err = errno;
        ::unlinkat(folder, leaf.c_str(), 0);
        raise_os_error(err, name);
    }
    temp.forget_name();
    return true;
}

}  // namespace

bool claim_name(TemporaryFile& temp, int folder, const std::string& leaf, py::handle name) {
    if (temp.anonymous()) {
        std::string link = temp.descriptor_link();
        if (::linkat(AT_FDCWD, link.c_str(), folder, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno == EEXIST) return false;
        raise_os_error(errno, name);
    }
    const char* from = temp.name().c_str();
    if (::renameat2(temp.folder(), from, folder, leaf.c_str(), RENAME_NOREPLACE) == 0) {
        temp.forget_name();
        return true;
    }
    if (errno == EEXIST) return false;
    if (!unsupported(errno)) raise_os_error(errno, name);
    // No such rename on this file system: a hard link refuses a taken name just as well.
    if (::linkat(temp.folder(), from, folder, leaf.c_str(), 0) == 0) {
        ::unlinkat(temp.folder(), from, 0);
        temp.forget_name();
        return true;
    }
    if (errno == EEXIST) return false;
    if (!unsupported(errno) && errno != EMLINK) raise_os_error(errno, name);
    return claim_by_creating(temp, folder, leaf, name);
}

int replace_name(TemporaryFile& temp, int folder, const std::string& leaf) {
    if (!temp.anonymous()) {
        if (::renameat(temp.folder(), temp.name().c_str(), folder, leaf.c_str()) != 0) return errno;
        temp.forget_name();
        return 0;
    }
    std::string link = temp.descriptor_link();
    for (int tries = 0; tries < name_tries; ++tries) {
        std::string temporary = temporary_name();
        NameSteps steps{.descriptor_link = link.c_str(),
                        .folder = folder,
                        .temporary = temporary.c_str(),
                        .target = leaf.c_str()};
        int err = take_name(steps);
        if (err == EEXIST && steps.step == NameSteps::link) continue;
        return err;
    }
    return EEXIST;
}

}  // namespace python
