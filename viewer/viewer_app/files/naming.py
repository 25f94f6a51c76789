"""Naming calls judged by what the disk holds afterwards, not by their reply.

A share or a FUSE server may perform a rename, link or unlink and still answer an error: its client
sent the request again and the second answer came from the new state (ENOENT, EEXIST), or the reply
timed out (EIO). So after a failure every name involved is looked at (lstat: device and inode) and
compared with the file being named, and the outcome is taken from that. A name is removed only when
it is proven to be a second name of a file that another name keeps; a name that cannot be proven
ours is left where it is. The looks run only after a failure: a call that succeeds costs nothing more.
"""

import errno
import fcntl
import os
import stat
import time


class OutcomeUnknown(OSError):
    """What a failed naming call did cannot be told from the disk; every name involved is named."""

    def __init__(self, error, *paths):
        names = " and ".join(paths)
        super().__init__(error.errno, f"{error.strerror or error}; what was done cannot be told: see {names}",
                         *paths[:1])
        self.paths = list(paths)
        self.reason_text = f"what was done cannot be told from the disk: see {names}"


class OnlyCopyLeft(OSError):
    """A replace took the old file away and never named the new one: the new one, at its temporary
    name, is all there is of the photo, and is never to be removed."""

    def __init__(self, error, kept, name):
        super().__init__(error.errno, f"{error.strerror or error}; the photo is now only at {kept}", name, kept)
        self.kept = kept


UNSEEN = object()  # a name that could not be looked at: it proves nothing either way
# A share client may replace by removing the old file and then renaming the new one, and that rename
# fails while a handle of the old file is still closing: asked again a little later each time.
REPLACE_PAUSES = (0.01, 0.02, 0.04, 0.08, 0.16, 0.32, 0.64, 1.28)


def identity_of(status):
    return status.st_dev, status.st_ino


def look(path):
    """The (device, inode) that path names, None where nothing does, UNSEEN where it cannot be seen."""
    try:
        return identity_of(os.lstat(path))
    except (FileNotFoundError, NotADirectoryError):
        return None
    except OSError:
        return UNSEEN


def link(source, target, identity):
    """os.link(source, target): done when target holds the file (an EEXIST or EIO reply included)."""
    try:
        os.link(source, target)
    except OSError as error:
        found = look(target)
        if found == identity:
            return
        if found is UNSEEN:
            raise OutcomeUnknown(error, source, target) from error
        raise


def unlink(path, identity):
    """os.unlink(path), a name of the file: done when path no longer holds it, whatever the reply."""
    try:
        os.unlink(path)
    except OSError as error:
        found = look(path)
        if found is UNSEEN:
            raise OutcomeUnknown(error, path) from error
        if found == identity:
            raise


def rename(call, old, new, identity, replacing=False):
    """call() names the file at old as new (os.replace, the module's rename_file); returns new.

    Done when new holds the file; a second name left at old is then taken away. Refused when old
    still holds it alone; where neither name holds it, OutcomeUnknown names both. A replace that
    left new free is asked again, and raises OnlyCopyLeft if it never takes.
    """
    pauses = iter(REPLACE_PAUSES if replacing else ())
    while True:
        try:
            return call()
        except Exception as error:
            at_new, at_old = look(new), look(old)
            if at_new == identity:
                if at_old == identity:
                    drop_second_name(old, new, identity)
                return new
            if at_old == identity and at_new is None and replacing:
                pause = next(pauses, None)
                if pause is None:
                    raise OnlyCopyLeft(error, old, new) from error
                time.sleep(pause)
                continue
            if at_old == identity and at_new is not UNSEEN:
                raise
            raise OutcomeUnknown(error, old, new) if isinstance(error, OSError) else error


def drop_second_name(path, other, identity):
    """Removes path when it is proven a second name of the file at other; True when it is gone.

    Proven: both names hold the file and it counts two links or more, so other keeps it. A name
    that cannot be proven, or whose removal is refused, is left.
    """
    try:
        status = os.lstat(path)
    except OSError:
        return False
    if identity_of(status) != identity or status.st_nlink < 2 or look(other) != identity:
        return False
    try:
        unlink(path, identity)
    except OSError:
        return False
    return True


def remove_own(path, identity):
    """Removes a temporary of this call's own, if it still holds the file; a failure leaves it for
    the sweep and is not raised over the error that brought the removal about."""
    if look(path) != identity:
        return
    try:
        unlink(path, identity)
    except OSError:
        pass


def claimed_meanwhile(path, error):
    """Opens the empty file an exclusive create left under path though it answered error, when it
    is provably that create's own; None when the name was never taken or is another's.

    Provably its own: path is a name just drawn at random, and what it holds is an empty regular
    file of one link that no writer has locked (every writer of such names locks at once).
    """
    try:
        descriptor = os.open(path, os.O_WRONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        status = os.fstat(descriptor)
        if stat.S_ISREG(status.st_mode) and status.st_size == 0 and status.st_nlink == 1:
            try:
                fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return descriptor
            except OSError as locked:
                if locked.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
                    return descriptor  # a file system that keeps no locks: the empty file proves it
    except OSError:
        pass
    os.close(descriptor)
    return None
