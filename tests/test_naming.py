"""The one naming step behind every write and rename, on file systems without anonymous files: a
claim is a claim everywhere, a temporary file is private from its first moment, a copy in progress
is never swept away, and a link at a new name is replaced only while it is still that link."""

import errno
import fcntl
import os
import random
import re
import shutil
import subprocess
import sys
import time

import pytest
from PIL import Image

import mounts
from fault_layer import failing_disk


def photo(path, size=(120, 80), seed=1):
    path.parent.mkdir(parents=True, exist_ok=True)
    Image.frombytes("RGB", size, random.Random(seed).randbytes(size[0] * size[1] * 3)).save(path)
    return path


def temporaries(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith(".tovrel-"))


def test_a_kept_original_never_replaces_a_file_that_took_its_name(namespace, tmp_path):
    lib = namespace
    target = photo(tmp_path / "a.jpg")
    planted = tmp_path / "OXA originals" / "a.jpg"
    chosen = lib._destination

    def racing(*args):
        """The name is chosen free, and another writer takes it before the copy is named."""
        out = chosen(*args)
        if not planted.exists():
            planted.write_bytes(b"another writer's file")
        return out

    before = target.read_bytes()
    lib._destination = racing
    lib.rotate_files([str(target)], 90, True)
    assert planted.read_bytes() == b"another writer's file"
    assert (tmp_path / "OXA originals" / "a_1.jpg").read_bytes() == before
    assert temporaries(tmp_path / "OXA originals") == []


TRACED = r"""
import sys
import tovrel_image_viewer.library as lib
from PIL import Image
Image.init()
lib.rotate_files([sys.argv[1]], 90, True)
lib.convert_files([sys.argv[1]], "png", 90, None, "rename", False)
"""


def test_a_named_temporary_file_is_private_from_its_first_moment(lib):
    if not shutil.which("strace"):
        pytest.skip("strace is not installed")
    with failing_disk() as (point, control):
        target = photo(point / "a.jpg")
        os.chmod(target, 0o644)
        traced = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat", sys.executable, "-c", TRACED,
                                 str(target)], capture_output=True, text=True, timeout=120)
        assert traced.returncode == 0, traced.stderr
        made = [line for line in traced.stderr.splitlines() if ".tovrel-" in line and "O_CREAT" in line]
        assert made, "no named temporary file was made on a disk without anonymous files"
        assert all(re.search(r"O_EXCL.*, 0600\)", line) for line in made), made
        # Their final bits once named: the photo's own, and a new file's under the umask.
        assert os.stat(target).st_mode & 0o777 == 0o644
        assert os.stat(point / "OXA originals" / "a.jpg").st_mode & 0o777 == 0o644
        assert os.stat(point / "a.png").st_mode & 0o777 == 0o666 & ~current_umask()
        assert temporaries(point) == []


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


SWEEPER = r"""
import sys
import tovrel_image_viewer.library as lib
lib.rotate_files([sys.argv[1]], 90, False)
"""


@pytest.fixture(params=["exFAT", "FAT"])
def disk_without_anonymous_files(request):
    """A camera card: no anonymous files, and a change time that follows the modification time."""
    with {"exFAT": mounts.exfat, "FAT": mounts.fat}[request.param]() as card:
        yield card


def test_the_sweep_leaves_a_copy_in_progress_alone(lib, disk_without_anonymous_files):
    folder = disk_without_anonymous_files / "photos"
    target = photo(folder / "a.jpg")
    hour_and_more = time.time() - 3700
    in_progress, abandoned = folder / ".tovrel-0123456789", folder / ".tovrel-abcdefghij"
    for planted in (in_progress, abandoned):
        planted.write_bytes(b"x" * 1000)
        os.utime(planted, (hour_and_more, hour_and_more))  # as the host's copy gives a copy in progress
    old = [os.stat(planted) for planted in (in_progress, abandoned)]
    if any(time.time() - max(status.st_mtime, status.st_ctime) < 3600 for status in old):
        pytest.skip("this file system keeps a change time that no program can set back")
    with open(in_progress, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)  # another process's writer, alive
        done = subprocess.run([sys.executable, "-c", SWEEPER, str(target)], capture_output=True, text=True,
                              timeout=120)
        assert done.returncode == 0, done.stderr
        assert in_progress.read_bytes() == b"x" * 1000
    assert sorted(os.listdir(folder)) == [in_progress.name, "a.jpg"]


def test_a_dangling_link_is_replaced_only_while_it_is_that_link(lib):
    """Without a swap of two names (FUSE), the link is moved aside and checked first."""
    with failing_disk() as (point, control):
        source = photo(point / "a.jpg")
        os.symlink("nowhere.jpg", point / "b.jpg")
        before = source.read_bytes()
        assert lib.rename_file(str(source), "b.jpg") == str(point / "b.jpg")
        assert (point / "b.jpg").read_bytes() == before and not (point / "b.jpg").is_symlink()
        assert sorted(os.listdir(point)) == ["b.jpg"]


REAPER = r"""
import os, sys, threading
import tovrel_image_viewer.library as lib
WALL = 0x40000000  # __WALL: children made by clone without an exit signal too
stop = False

def reap():
    while not stop:
        try:
            os.waitpid(-1, os.WNOHANG | WALL)
        except ChildProcessError:
            pass

thread = threading.Thread(target=reap)
thread.start()
failures = 0
try:
    for _ in range(int(sys.argv[2])):
        try:
            lib.rotate_files([sys.argv[1]], 90, False)
        except OSError:
            failures += 1
finally:
    stop = True
    thread.join()
print(failures)
"""


def test_a_helper_that_recorded_its_end_counts_though_another_thread_reaped_it(lib, tmp_path):
    """A thread of the host that waits for any child may reap the helper first: its work still counts."""
    target = photo(tmp_path / "a.jpg", size=(16, 8))
    done = subprocess.run([sys.executable, "-c", REAPER, str(target), "200"], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["0"]
    assert sorted(os.listdir(tmp_path)) == ["a.jpg"]
