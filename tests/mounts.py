"""Real file systems for the write tests: loop images (ext4, xfs), exFAT through FUSE, bindfs views
and tmpfs, each mounted under a fresh folder that other users may reach, and unmounted on the way out
(lazily when a plain unmount is refused) so that no test leaves a mount behind. Also children run as
another user, and the kernel's shutdown call that stands for a power cut."""

import contextlib
import errno
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

IS_ROOT = os.geteuid() == 0
ALICE, BOB, MALLORY = 60001, 60002, 60003  # ids without accounts: a process may take them all the same
SHARED_GROUP = 60010

# _IOR('X', 125, __u32): XFS_IOC_GOINGDOWN, and EXT4_IOC_SHUTDOWN with the same number and flags.
SHUTDOWN = 0x8004587D
SHUTDOWN_WITHOUT_LOG_FLUSH = 2  # as a power cut: what is not yet in the log is lost


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


def need_root():
    if not IS_ROOT:
        pytest.skip("mounting a file system needs root")


def unmount(point):
    if run("umount", str(point)).returncode != 0:
        run("umount", "-l", str(point))


@contextlib.contextmanager
def reachable_folder():
    """A folder under the system's temporary folder that every user may enter."""
    folder = Path(tempfile.mkdtemp(prefix="tovrel-mount-"))
    folder.chmod(0o755)
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def mounted(command, what, point):
    done = run(*command)
    if done.returncode != 0:
        pytest.skip(f"this root cannot mount {what}: {(done.stderr or done.stdout).strip()}")
    return point


@contextlib.contextmanager
def loop_image(kind, size="64M", options=()):
    """An ext4 or xfs file system in a sparse file, mounted through a loop device."""
    need_root()
    maker = shutil.which(f"mkfs.{kind}")
    if maker is None:
        pytest.skip(f"mkfs.{kind} is not installed")
    with reachable_folder() as base:
        image, point = base / f"{kind}.img", base / kind
        point.mkdir()
        # xfs takes no file system below 300 MB; the image is sparse, so that costs nothing.
        with open(image, "wb") as backing:
            backing.truncate(300 * 2**20 if kind == "xfs" else int(size.rstrip("M")) * 2**20)
        made = run(maker, "-q", *(["-F", "-m", "0"] if kind == "ext4" else []), str(image))
        if made.returncode != 0:
            pytest.skip(f"mkfs.{kind} failed: {made.stderr.strip()}")
        mounted(["mount", "-o", ",".join(["loop", *options]), str(image), str(point)], kind, point)
        try:
            point.chmod(0o755)
            yield point
        finally:
            unmount(point)


def remount(image_point):
    """Unmounts a loop image and mounts it again at the same place (after a shutdown)."""
    source = run("findmnt", "-n", "-o", "SOURCE", str(image_point)).stdout.strip()
    backing = run("losetup", "-n", "-O", "BACK-FILE", source).stdout.strip() or source
    unmount(image_point)
    mounted(["mount", "-o", "loop", backing, str(image_point)], "the image again", image_point)


def shut_down(point):
    """The file system stops at once, as if the power went: nothing more reaches the disk."""
    descriptor = os.open(point, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.ioctl(descriptor, SHUTDOWN, struct.pack("I", SHUTDOWN_WITHOUT_LOG_FLUSH))
    except OSError as error:
        pytest.skip(f"this file system cannot be shut down: {error}")
    finally:
        os.close(descriptor)


def blank_card(base, kind, size_mb):
    """A sparse card image of `size_mb` formatted by mkfs.`kind`, and an empty folder to mount it on."""
    image, point = base / "card.img", base / "card"
    point.mkdir()
    with open(image, "wb") as backing:
        backing.truncate(size_mb * 2**20)
    if run(f"mkfs.{kind}", str(image)).returncode != 0:
        pytest.skip(f"mkfs.{kind} failed")
    return image, point


@contextlib.contextmanager
def exfat(size_mb=64):
    """An exFAT card image, mounted through FUSE as a camera card is."""
    need_root()
    if not shutil.which("mkfs.exfat") or not shutil.which("mount.exfat-fuse"):
        pytest.skip("exfatprogs and exfat-fuse are not installed")
    if not os.path.exists("/dev/fuse"):
        pytest.skip("there is no /dev/fuse")
    with reachable_folder() as base:
        image, point = blank_card(base, "exfat", size_mb)
        attached = run("losetup", "-f", "--show", str(image))
        if attached.returncode != 0:
            pytest.skip(f"no loop device: {attached.stderr.strip()}")
        device = attached.stdout.strip()
        try:
            mounted(["mount.exfat-fuse", device, str(point)], "exFAT through FUSE", point)
            try:
                yield point
            finally:
                unmount(point)
        finally:
            run("losetup", "-d", device)


@contextlib.contextmanager
def fat(size_mb=64):
    """A FAT card image: through the kernel's own driver, else through FUSE (fusefat)."""
    need_root()
    if not shutil.which("mkfs.vfat"):
        pytest.skip("dosfstools is not installed")
    with reachable_folder() as base:
        image, point = blank_card(base, "vfat", size_mb)
        kernel = run("mount", "-t", "vfat", "-o", "loop", str(image), str(point))
        if kernel.returncode != 0:
            if not shutil.which("fusefat"):
                pytest.skip(f"this root cannot mount FAT and fusefat is not installed: {kernel.stderr.strip()}")
            # "rw+" is fusefat's switch for writing; without it the card is read-only.
            mounted(["fusefat", "-o", "rw+", str(image), str(point)], "FAT through FUSE", point)
        try:
            yield point
        finally:
            unmount(point)


@contextlib.contextmanager
def bindfs_view(folder):
    """The same folder seen through a second, FUSE mount: another device number, the same files."""
    need_root()
    if not shutil.which("bindfs"):
        pytest.skip("bindfs is not installed")
    with reachable_folder() as base:
        point = base / "view"
        point.mkdir()
        mounted(["bindfs", str(folder), str(point)], "a bindfs view", point)
        try:
            yield point
        finally:
            unmount(point)


@contextlib.contextmanager
def tmpfs(options="size=16m"):
    need_root()
    with reachable_folder() as base:
        point = base / "tmpfs"
        point.mkdir()
        mounted(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(point)], "a tmpfs", point)
        try:
            yield point
        finally:
            unmount(point)


def fill_but(folder, spare):
    """Fills the file system of `folder` to the last block, then frees `spare` bytes again: what a
    file system reports as free is only an estimate."""
    filler = folder / "filler"
    descriptor = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        # Once in large pieces, then, with the blocks really taken, in single blocks to the end.
        for chunk in (bytes(2**20), bytes(4096)):
            try:
                while True:
                    os.write(descriptor, chunk)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
            os.fsync(descriptor)
    finally:
        os.close(descriptor)
    size = filler.stat().st_size
    os.truncate(filler, max(0, size - spare))


@contextlib.contextmanager
def file_attributes(path, flags):
    """`chattr +flags` for the block, taken off again afterwards so the folder can be cleaned up."""
    done = run("chattr", f"+{flags}", str(path))
    if done.returncode != 0:
        pytest.skip(f"chattr +{flags} is refused here: {done.stderr.strip()}")
    try:
        yield path
    finally:
        run("chattr", f"-{flags}", str(path))


# Imports and plugins are loaded as root, since the interpreter's own files may be out of another
# user's reach; then the child becomes that user for the call under test.
AS_USER = r"""
import errno, json, os, sys
import tovrel_image_viewer.library as lib
from PIL import Image
Image.init()
uid, gid, groups = json.loads(sys.argv[1])
os.setgroups(groups)
os.setresgid(gid, gid, gid)
os.setresuid(uid, uid, uid)
name, args = sys.argv[2], json.loads(sys.argv[3])
try:
    outcome = {"result": getattr(lib, name)(*args)}
except OSError as error:
    outcome = {"error": type(error).__name__, "errno": error.errno}
print(json.dumps(outcome))
"""


def call_as(uid, name, *args, gid=None, groups=()):
    """`lib.<name>(*args)` in a child running as `uid`: its result or its OSError."""
    import json

    need_root()
    ids = json.dumps([uid, uid if gid is None else gid, list(groups)])
    done = subprocess.run([sys.executable, "-c", AS_USER, ids, name, json.dumps(args)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])
