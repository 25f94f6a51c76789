"""A FUSE file system of the tests' own: every call passes through to a backing folder, and the calls
a test chooses fail with the errno it chooses, as a full or over-quota disk fails them, or a network
share with write-back caching that reports a lost write only at fsync or at close.

    with failing_disk() as (point, control):
        control.fail("flush", errno.EIO, names=".tovrel-*")
        ...                      # calls on files under `point`
        control.hits()           # the faults given: [{"call", "name", "errno"}, ...]
        control.clear()          # no fault in force, and the hits forgotten

A fault of `fail` refuses before acting. One of `lose_reply` acts first and then answers the error,
as a share does whose client sent a request again after its reply was lost and whose server
answered the second request from the new state (a rename done answers ENOENT, a link EEXIST):

        control.lose_reply("rename", errno.ENOENT)   # the next rename is done, then answered ENOENT
        control.lose_reply("replace", errno.EBUSY)   # the next rename over a name removes it, then fails

What it does as a camera card or a FUSE share does: no hard links (EPERM), no renameat2 flags (the
kernel answers EINVAL for libfuse 2), no anonymous files, no extended attributes (ENOTSUP). Owners,
modes and times pass through to the backing folder. `failing_disk(hard_links=True)` passes links
through instead, as sshfs does; `failing_disk(backing=folder)` serves another file system's folder
(a fusefat card's, whose chmod answers ENOSYS) with the same faults. The kernel keeps no names or
attributes of the layer in its caches (timeouts of 0), so a look after a failed call sees what the
backing folder holds, as it would on a share that checks with its server.

The server runs in a process of its own: the module under test releases and takes the interpreter
lock around its system calls, and a server thread of the same interpreter would serve those calls
only when it gets the lock. `python fault_layer.py BACKING POINT STATE [links]` serves in the foreground;
STATE holds the control file (read again whenever it changes, so a fault is in force as soon as
`fail` returns) and the log of faults given."""

import contextlib
import errno
import fnmatch
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

CALLS = ("write", "fsync", "flush")
# Performed, then answered with the error: "create" is an exclusive create (O_EXCL).
# "replace": a rename removes the name it would replace, if any, and then fails without renaming.
LOST_REPLIES = ("rename", "link", "unlink", "create", "fsync", "flush", "replace")
CONTROL, HITS, LOG = "control.json", "hits.jsonl", "layer.log"


# ---- the test's side -----------------------------------------------------------------------------

class Control:
    """The faults in force, kept in the control file that the server reads."""

    def __init__(self, state):
        self.state = Path(state)
        self.faults = []

    def fail(self, call, err, names=None, new=False, after=None):
        """From now on, `call` fails with `err` on the files it applies to: those whose name (when
        opened) matches one of `names` (a glob or a list of them), only files created through the
        layer when `new`, and only past the first `after` bytes. A write that crosses `after` is
        cut there; fsync and flush fail only for a handle that wrote past `after` (any byte when
        unset). A failed fsync or flush loses what that handle wrote since its last good one: those
        bytes read back as zeros, as after a write-back that never reached the disk."""
        if call not in CALLS:
            raise ValueError(f"no fault for {call!r}; only for {CALLS}")
        return self._add(call, err, names, new=new, after=after)

    def lose_reply(self, call, err, names=None, times=1):
        """From now on, `call` is performed and then answered with `err`, for the first `times` calls
        (every one when None) that name a file matching one of `names` (either name of a rename or a
        link). The count starts again whenever a fault is added or the faults are cleared."""
        if call not in LOST_REPLIES:
            raise ValueError(f"no lost reply for {call!r}; only for {LOST_REPLIES}")
        return self._add(call, err, names, lost=True, times=times)

    def _add(self, call, err, names, **how):
        patterns = [names] if isinstance(names, str) else list(names or [])
        self.faults.append({"call": call, "errno": err, "names": patterns, **how})
        self._publish()
        return self

    def clear(self):
        """No fault in force, and none given so far."""
        self.faults = []
        self._publish()
        (self.state / HITS).unlink(missing_ok=True)

    def hits(self):
        try:
            lines = (self.state / HITS).read_text().splitlines()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in lines]

    def _publish(self):
        # A new file each time, renamed into place: the server sees a new inode and never half a file.
        draft = self.state / (CONTROL + ".draft")
        draft.write_text(json.dumps(self.faults))
        os.replace(draft, self.state / CONTROL)


def _unmount(point):
    for command in (["fusermount", "-u", str(point)], ["umount", str(point)], ["umount", "-l", str(point)]):
        if shutil.which(command[0]) and subprocess.run(command, capture_output=True).returncode == 0:
            return


@contextlib.contextmanager
def failing_disk(hard_links=False, backing=None):
    """A fresh mount of the layer over an empty backing folder: (mount point, Control). With
    `hard_links`, links pass through (as sshfs); without, they are refused (as a card). `backing`,
    an empty folder, serves the layer from another file system (a card's, say) instead of a new
    folder of its own."""
    import pytest

    if not os.path.exists("/dev/fuse"):
        pytest.skip("there is no /dev/fuse")
    base = Path(tempfile.mkdtemp(prefix="tovrel-faults-"))
    point, state = base / "point", base / "state"
    if backing is None:
        backing = base / "backing"
        backing.mkdir()
    for folder in (point, state):
        folder.mkdir()
    log = open(state / LOG, "wb")
    server = subprocess.Popen([sys.executable, __file__, str(backing), str(point), str(state),
                               *(["links"] if hard_links else [])],
                              stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                              start_new_session=True)
    try:
        deadline = time.monotonic() + 20
        while not os.path.ismount(point):
            said = (state / LOG).read_text(errors="replace").strip()
            if "No module named 'fuse'" in said:
                raise RuntimeError("fusepy is not installed in this interpreter (make install adds it)")
            if "Unable to find libfuse" in said:
                pytest.skip("libfuse2 is not installed (fusepy loads it)")
            if server.poll() is not None:
                pytest.skip(f"this machine refuses the FUSE mount: {said}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"the fault layer did not mount in 20 s: {said}")
            time.sleep(0.02)
        yield point, Control(state)
    finally:
        _unmount(point)
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        log.close()
        shutil.rmtree(base, ignore_errors=True)


# ---- the server's side ---------------------------------------------------------------------------

class Handle:
    """What the layer knows of one open file: its name when opened, whether it was created here,
    and the ranges written since its last good fsync or flush."""

    def __init__(self, name, created):
        self.name, self.created = name, created
        self.end = 0  # the furthest offset written through this handle
        self.unsettled = []

    def wrote(self, offset, count):
        self.end = max(self.end, offset + count)
        self.unsettled.append((offset, count))


def serve(backing, point, state, links=None):
    from fuse import FUSE, FuseOSError, Operations

    class Layer(Operations):
        use_ns = True

        def __init__(self):
            self.lock = threading.Lock()
            self.handles = {}
            self.seen, self.faults = None, []
            self.answered = {}  # lost replies given, by the fault's place in the list

        def full(self, path):
            return os.path.join(backing, path.lstrip("/"))

        # ---- faults

        def read_faults(self):
            try:
                status = os.stat(os.path.join(state, CONTROL))
                seen = (status.st_ino, status.st_mtime_ns, status.st_size)
            except FileNotFoundError:
                seen = None
            if seen != self.seen:
                self.faults = [] if seen is None else json.loads(Path(state, CONTROL).read_text())
                self.seen, self.answered = seen, {}

        def fault(self, call, handle):
            with self.lock:
                self.read_faults()
                for fault in self.faults:
                    if fault.get("lost") or fault["call"] != call or (fault["new"] and not handle.created):
                        continue
                    if fault["names"] and not any(fnmatch.fnmatchcase(handle.name, p) for p in fault["names"]):
                        continue
                    return fault
            return None

        def give(self, fault, handle):
            with self.lock, open(os.path.join(state, HITS), "a") as hits:
                hits.write(json.dumps({"call": fault["call"], "name": handle.name, "errno": fault["errno"]}) + "\n")
            raise FuseOSError(fault["errno"])

        def lost(self, call, *paths):
            """After `call` on `paths` was performed: raises the error of a lost reply in force for it."""
            fault = self.answer_due(call, paths)
            if fault is not None:
                self.give(fault, Handle(os.path.basename(paths[-1]), False))

        def answer_due(self, call, paths):
            """The lost reply in force for `call` on `paths`, counted as given; else None."""
            names = [os.path.basename(path) for path in paths]
            with self.lock:
                self.read_faults()
                for place, fault in enumerate(self.faults):
                    if not fault.get("lost") or fault["call"] != call:
                        continue
                    if fault["names"] and not any(fnmatch.fnmatchcase(name, pattern)
                                                  for name in names for pattern in fault["names"]):
                        continue
                    if fault["times"] is not None and self.answered.get(place, 0) >= fault["times"]:
                        continue
                    self.answered[place] = self.answered.get(place, 0) + 1
                    return fault
            return None

        def settle(self, call, fi):
            handle = self.handles.get(fi.fh)
            if handle is None:
                return
            fault = self.fault(call, handle)
            after = (fault or {}).get("after") or 0
            if fault and handle.end > after:
                for offset, count in handle.unsettled:
                    start = max(offset, after)
                    if offset + count > start:
                        os.pwrite(fi.fh, bytes(offset + count - start), start)
                handle.unsettled.clear()
                self.give(fault, handle)
            handle.unsettled.clear()

        # ---- files

        def opened(self, fi, fd, path, created):
            self.handles[fd] = Handle(os.path.basename(path), created)
            fi.fh = fd
            return 0

        def create(self, path, mode, fi):
            # The caller's flags as given, O_EXCL with them: an exclusive create stays exclusive.
            fd = os.open(self.full(path), fi.flags | os.O_CREAT, mode)
            if fi.flags & os.O_EXCL:
                try:
                    self.lost("create", path)
                except FuseOSError:
                    os.close(fd)  # the file stays, as the server made it; the caller gets no handle
                    raise
            return self.opened(fi, fd, path, True)

        def open(self, path, fi):
            return self.opened(fi, os.open(self.full(path), fi.flags), path, False)

        def read(self, path, size, offset, fi):
            return os.pread(fi.fh, size, offset)

        def write(self, path, data, offset, fi):
            handle = self.handles[fi.fh]
            fault = self.fault("write", handle)
            if fault:
                room = max(0, (fault["after"] or 0) - offset)
                if room == 0:
                    self.give(fault, handle)
                data = data[:room]
            count = os.pwrite(fi.fh, data, offset)
            handle.wrote(offset, count)
            return count

        def truncate(self, path, length, fi=None):
            if fi:
                os.ftruncate(fi.fh, length)
            else:
                os.truncate(self.full(path), length)

        def fsync(self, path, datasync, fi):
            self.settle("fsync", fi)
            (os.fdatasync if datasync else os.fsync)(fi.fh)
            self.lost("fsync", self.handle_name(path, fi))
            return 0

        def flush(self, path, fi):
            self.settle("flush", fi)
            self.lost("flush", self.handle_name(path, fi))
            return 0

        def handle_name(self, path, fi):
            handle = self.handles.get(fi.fh)
            return handle.name if handle else path

        def release(self, path, fi):
            self.handles.pop(fi.fh, None)
            os.close(fi.fh)
            return 0

        def getattr(self, path, fi=None):
            status = os.fstat(fi.fh) if fi else os.lstat(self.full(path))
            attributes = {key: getattr(status, key) for key in (
                "st_mode", "st_ino", "st_nlink", "st_uid", "st_gid", "st_size", "st_blocks", "st_blksize")}
            for key in ("st_atime", "st_mtime", "st_ctime"):
                attributes[key] = getattr(status, key + "_ns")
            return attributes

        def access(self, path, amode):
            if not os.access(self.full(path), amode):
                raise FuseOSError(errno.EACCES)
            return 0

        def chmod(self, path, mode):
            os.chmod(self.full(path), mode)
            return 0

        def chown(self, path, uid, gid):
            os.chown(self.full(path), uid, gid)
            return 0

        def utimens(self, path, times=None):
            os.utime(self.full(path), ns=times) if times else os.utime(self.full(path))
            return 0

        # ---- names

        def readdir(self, path, fh):
            return [".", "..", *os.listdir(self.full(path))]

        def mkdir(self, path, mode):
            os.mkdir(self.full(path), mode)
            return 0

        def rmdir(self, path):
            os.rmdir(self.full(path))
            return 0

        def unlink(self, path):
            os.unlink(self.full(path))
            self.lost("unlink", path)
            return 0

        def rename(self, old, new):
            if fault := self.answer_due("replace", (old, new)):
                # As a share client that replaces by removing the old file and then renaming, when
                # that rename is refused (the old file's handle still closing): the name is gone.
                if os.path.lexists(self.full(new)):
                    os.unlink(self.full(new))
                self.give(fault, Handle(os.path.basename(new), False))
            os.rename(self.full(old), self.full(new))
            self.lost("rename", old, new)
            return 0

        def link(self, target, source):
            if not links:
                raise FuseOSError(errno.EPERM)  # as a camera card: no hard links
            os.link(self.full(source), self.full(target))
            self.lost("link", source, target)
            return 0

        def symlink(self, target, source):
            os.symlink(source, self.full(target))
            return 0

        def readlink(self, path):
            return os.readlink(self.full(path))

        def statfs(self, path):
            status = os.statvfs(self.full(path))
            return {key: getattr(status, key) for key in (
                "f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree", "f_favail",
                "f_namemax")}

        # ---- no extended attributes, as on a card

        def getxattr(self, path, name, position=0):
            raise FuseOSError(errno.ENOTSUP)

        def listxattr(self, path):
            raise FuseOSError(errno.ENOTSUP)

        def setxattr(self, path, name, value, options, position=0):
            raise FuseOSError(errno.ENOTSUP)

        def removexattr(self, path, name):
            raise FuseOSError(errno.ENOTSUP)

    # Through the page cache (no direct_io), as a share or card is; hard_remove, so that a file
    # removed while open is gone at once instead of hidden under a name of libfuse's. No names or
    # attributes cached: a look after a lost reply asks the backing folder.
    FUSE(Layer(), point, foreground=True, raw_fi=True, hard_remove=True, use_ino=True, big_writes=True,
         fsname="tovrel-faults", entry_timeout=0, attr_timeout=0, negative_timeout=0)


if __name__ == "__main__":
    serve(*sys.argv[1:5])
