"""Copies and moves that never leave a cut file under a real name, and never replace one.

A copy is written to a hidden temporary in the target folder, named as the module names its own
temporaries and locked while it is written: the module sweeps one that a killed copy left behind
once its lock is free and it has not changed for an hour, and the listing hides it meanwhile. Only
a complete, flushed and closed copy is given its name, through the module's `rename_file`, which
never replaces (also on FAT and exFAT cards and on shares). A naming call that fails is judged by
what the names hold afterwards (naming.py), as a share may perform a call and answer an error.
"""

import errno
import fcntl
import os
import stat

from . import naming
from .outcomes import AlreadyThere, OriginalKept
from .temporary_names import temporary_name

CHUNK = 1 << 20
# A hard link refused here (another disk, FAT, SMB, too many links): a move copies instead.
NO_LINK = {errno.EXDEV, errno.EPERM, errno.ENOTSUP, errno.EOPNOTSUPP, errno.EMLINK}
# Mode bits a file system cannot keep (FAT, some shares) are not kept, as with a plain write.
# fusefat answers ENOSYS.
MODE_NOT_KEPT = {errno.EPERM, errno.ENOTSUP, errno.EOPNOTSUPP, errno.EINVAL, errno.ENOSYS}


class NameTaken(FileExistsError):
    """A different file already has the name in the target folder; it is never replaced."""

    def __init__(self, target):
        folder = os.path.dirname(target)
        super().__init__(errno.EEXIST, f"a different file of that name is already in {folder}", target)
        self.reason_text = f"a different file of that name is already in {folder}"


class SourceChanged(Exception):
    """The source changed while it was copied, so the move keeps it beside the copy."""

    reason_text = "it changed while it was copied"


def _create_temporary(folder):
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    for _ in range(100):
        path = os.path.join(folder, temporary_name())
        try:
            return os.open(path, flags, 0o600), path
        except OSError as error:
            # The create may have been done and its reply lost: a fresh random name holding an
            # empty, unlocked file is that create's own.
            descriptor = naming.claimed_meanwhile(path, error)
            if descriptor is not None:
                return descriptor, path
            if not isinstance(error, FileExistsError):
                if os.path.lexists(path):
                    raise naming.OutcomeUnknown(error, path) from error
                raise
    raise FileExistsError(errno.EEXIST, "no free temporary name", folder)


def _flush_folder(folder):
    try:
        descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError:
        pass  # some file systems and shares cannot flush a folder; the file itself was flushed
    finally:
        os.close(descriptor)


def write_all(descriptor, data):
    view = memoryview(data)
    while view:
        view = view[os.write(descriptor, view):]


def keep_mode(descriptor, status):
    """Gives the file the mode bits of `status`, where the file system keeps mode bits."""
    try:
        os.fchmod(descriptor, stat.S_IMODE(status.st_mode))
    except OSError as error:
        if error.errno not in MODE_NOT_KEPT:
            raise


def _fill(descriptor, source):
    """The source's bytes, then its mode bits and times (as shutil.copy2 gives them), flushed."""
    with open(source, "rb") as reading:
        status = os.fstat(reading.fileno())
        while True:
            chunk = reading.read(CHUNK)
            if not chunk:
                break
            write_all(descriptor, chunk)
    keep_mode(descriptor, status)
    os.utime(descriptor, ns=(status.st_atime_ns, status.st_mtime_ns))
    os.fsync(descriptor)


def write_copy(library, source, target):
    """Copies source to target, a name that must be free: whole under that name, or nothing at all.

    Raises FileExistsError when the name is taken (also when it is taken meanwhile); any failure
    removes the temporary and is raised.
    """
    temporary, identity = write_temporary(os.path.dirname(target), lambda descriptor: _fill(descriptor, source))
    return give_name(library, temporary, identity, target)


def give_name(library, temporary, identity, target):
    """Names a complete temporary (write_temporary's) as target, in its folder, through the module's
    rename_file, which never replaces; returns target. On any failure the temporary is removed and
    the failure raised (FileExistsError when the name was taken)."""
    folder, name = os.path.split(target)
    try:
        naming.rename(lambda: library.rename_file(temporary, name), temporary, target, identity)
    except BaseException:
        naming.remove_own(temporary, identity)
        raise
    _flush_folder(folder)
    return target


def write_temporary(folder, fill):
    """A hidden temporary in folder, locked while fill(descriptor) writes it, then closed: its path
    and its (device, inode), by which a failed naming of it is judged.

    Any failure (a failed close too: a share's late write error) removes it and is raised.
    """
    descriptor, temporary = _create_temporary(folder)
    identity = None
    try:
        try:
            identity = naming.identity_of(os.fstat(descriptor))
            try:
                fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                pass  # a file system that keeps no locks: the sweep's hour of grace covers the write
            fill(descriptor)
        finally:
            os.close(descriptor)
    except BaseException:
        if identity is not None:
            naming.remove_own(temporary, identity)
        raise
    return temporary, identity


def _identity(path):
    status = os.stat(path)
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns


def move_file(library, source, target):
    """Moves source to target, a name that must be free; raises FileExistsError when it is taken.

    On one file system a hard link and the source's removal; where links are refused, a complete
    copy, after which the source goes only if it did not change meanwhile. A source that changed
    or cannot be removed stays beside its copy (OriginalKept, with the copy as written).
    """
    identity = naming.identity_of(os.lstat(source))
    try:
        naming.link(source, target, identity)
    except FileExistsError:
        raise
    except OSError as error:
        if error.errno not in NO_LINK:
            raise
        return _copy_then_remove(library, source, target)
    try:
        naming.unlink(source, identity)
    except OSError as error:
        # The source stays where it was: take the second name away again, where it is proven one.
        if not naming.drop_second_name(target, source, identity):
            raise OriginalKept([target], error, "remove") from None
        raise
    _flush_folder(os.path.dirname(target))
    return target


def _copy_then_remove(library, source, target):
    before = _identity(source)
    write_copy(library, source, target)
    try:
        if _identity(source) != before:
            raise SourceChanged(source)
        naming.unlink(source, before[:2])
    except (OSError, SourceChanged) as kept:
        raise OriginalKept([target], kept, "remove") from None
    return target


def same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as first, open(b, "rb") as second:
        while True:
            one, other = first.read(CHUNK), second.read(CHUNK)
            if one != other:
                return False
            if not one:
                return True


def _taken(source, target, move):
    """The name is taken: the same file or the same bytes are already there, anything else is a clash.

    A move whose source is already there byte for byte, as another file, removes the source.
    """
    try:
        if os.path.samefile(source, target):
            raise AlreadyThere(target)
        identical = os.path.isfile(target) and same_bytes(source, target)
    except OSError:
        identical = False  # a dangling link or an unreadable file: not known to be the same
    if not identical:
        raise NameTaken(target)
    if move:
        naming.unlink(source, naming.identity_of(os.lstat(source)))
    raise AlreadyThere(target)


def _place(library, source, folder, move):
    """Copies or moves source into folder under its own name; returns its new path."""
    target = os.path.join(folder, os.path.basename(source))
    if os.path.lexists(target):
        _taken(source, target, move)
    try:
        return (move_file if move else write_copy)(library, source, target)
    except FileExistsError:
        if os.path.lexists(target):  # taken meanwhile
            _taken(source, target, move)
        raise


def copy_into(library, source, folder):
    """Copies source into folder under its own name; returns the copy's path.

    Raises AlreadyThere when the name holds the same bytes, NameTaken when it holds others.
    """
    return _place(library, source, folder, move=False)


def move_into(library, source, folder):
    """Moves source into folder under its own name; returns its new path.

    As copy_into; a source that changed while it was copied is kept beside the copy (OriginalKept).
    """
    return _place(library, source, folder, move=True)
