"""The edits on network shares (SMB through smbnetfs, sshfs) and the caller killed in the middle of a
batch on those shares, on NTFS through ntfs-3g and on FAT: every edit gives what it gives on a local
disk, a kill never loses or tears a photo, and nothing leaves a hidden `.tovrel-` file behind."""

import hashlib
import itertools
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import uuid
from pathlib import Path

import pytest

import mounts
from photos import decodes, noise, photo

MOUNTS = {"SMB": mounts.smb_share, "sshfs": mounts.sshfs_share, "NTFS": mounts.ntfs, "FAT": mounts.fat}
SHARES = ["SMB", "sshfs"]
folders = itertools.count()


@pytest.fixture(scope="module")
def mount(request):
    with MOUNTS[request.param]() as point:
        yield point


@pytest.fixture
def place(mount):
    """A fresh folder on the mount for one test."""
    folder = mount / f"case{next(folders)}"
    folder.mkdir()
    return folder


def temporaries(top):
    """Every hidden temporary file of the module anywhere under `top`."""
    return [os.path.join(folder, name) for folder, _, names in os.walk(top)
            for name in names if name.startswith(".tovrel-")]


def tree(top):
    """Each file under `top` by its relative path, with a digest of its bytes."""
    return {os.path.relpath(os.path.join(folder, name), top):
            hashlib.sha1(Path(folder, name).read_bytes()).hexdigest()
            for folder, _, names in os.walk(top) for name in names}


# ---- every edit on a share, against the same edit on a local disk -------------------------------

def arrange(folder):
    """a.jpg and b.png to edit, and out/a.jpg and out/b.jpg already taken."""
    photo(folder / "a.jpg")
    photo(folder / "b.png", seed=2)
    photo(folder / "out" / "a.jpg", seed=3)
    photo(folder / "out" / "b.jpg", seed=4)


EDITS = {
    "rotate": lambda lib, f: lib.rotate_files([str(f / "a.jpg")], 90, False),
    "rotate keeping the original": lambda lib, f: lib.rotate_files([str(f / "a.jpg")], 90, True),
    "resize into another folder, rename":
        lambda lib, f: lib.resize_files([str(f / "a.jpg")], "percent", 50, None, None, str(f / "out"), "rename"),
    "resize into another folder, overwrite":
        lambda lib, f: lib.resize_files([str(f / "a.jpg")], "percent", 50, None, None, str(f / "out"), "overwrite"),
    "resize into the same folder, rename":
        lambda lib, f: lib.resize_files([str(f / "a.jpg")], "long", 150, None, None, None, "rename"),
    "resize into the same folder, overwrite":
        lambda lib, f: lib.resize_files([str(f / "a.jpg")], "long", 150, None, None, None, "overwrite"),
    "convert, keeping the source": lambda lib, f: lib.convert_files([str(f / "b.png")], "jpg", 80, None, "rename", False),
    "convert over a taken name, deleting the source":
        lambda lib, f: lib.convert_files([str(f / "b.png")], "jpg", 80, str(f / "out"), "overwrite", True),
    "rename": lambda lib, f: [lib.rename_file(str(f / "a.jpg"), "renamed.jpg")],
    "delete": lambda lib, f: lib.delete_files([str(f / "a.jpg")]),
}


@pytest.mark.parametrize("mount", SHARES, indirect=True, scope="module")
@pytest.mark.parametrize("edit", EDITS)
def test_every_edit_on_a_share_gives_what_it_gives_on_a_local_disk(lib, mount, place, tmp_path, edit):
    local = tmp_path / "local"
    arrange(local)
    arrange(place)
    before = temporaries(mount)  # another case's, so that each case is judged on its own
    if edit == "rotate keeping the original" and mount_kind(mount) == "SMB":
        the_hosts_copy_fails_and_nothing_changes(lib, place, mount, before)
        return
    expected = [os.path.relpath(path, local) for path in EDITS[edit](lib, local)]
    written = EDITS[edit](lib, place)
    assert [os.path.relpath(path, place) for path in written] == expected
    assert tree(place) == tree(local)  # the same files, byte for byte, and the same sources left
    assert all(decodes(place / name) for name in tree(place))
    assert temporaries(mount) == before


def mount_kind(mount):
    return "SMB" if "/smb/" in str(mount) else "sshfs"


def the_hosts_copy_fails_and_nothing_changes(lib, place, mount, before):
    """smbnetfs answers a listing of extended attributes with EIO, so `shutil.copy2` itself fails
    there: a kept original, which is the host's copy, fails with the host's error before the photo
    is touched."""
    tree_before = tree(place)
    with pytest.raises(OSError) as raised:
        shutil.copy2(place / "a.jpg", place / "plain copy.jpg")
    time.sleep(1.5)  # smbnetfs fails every call to the server for a second after an EIO
    (place / "plain copy.jpg").unlink(missing_ok=True)
    with pytest.raises(OSError) as module_raised:
        EDITS["rotate keeping the original"](lib, place)
    time.sleep(1.5)
    assert module_raised.value.errno == raised.value.errno
    assert tree(place) == tree_before and temporaries(mount) == before


@pytest.mark.parametrize("mount", SHARES, indirect=True, scope="module")
def test_thumbnails_are_made_and_served_from_a_cache_on_the_share(lib, mount, place, monkeypatch):
    source = photo(place / "a.jpg")
    before = temporaries(mount)
    monkeypatch.setenv("HOME", str(place / "home"))
    made = lib.thumbnail_bytes(str(source), 128)
    cache = place / "home" / ".tovrel" / "image_viewer" / "thumbs"
    assert lib.thumb_cache_dir() == cache
    (cached,) = os.listdir(cache)
    assert (cache / cached).read_bytes() == made and decodes(cache / cached) == (128, 85)
    assert lib.thumbnail_bytes(str(source), 128) == made  # served from the cache file
    assert os.listdir(cache) == [cached] and temporaries(mount) == before


# ---- the caller killed at random points --------------------------------------------------------

PHOTOS, PHOTO_SIZE = 4, (900, 600)
ROUNDS, BUDGET_SECONDS = 26, 40

BATCH = r"""
import sys
import tovrel_image_viewer.library as lib
folder = sys.argv[1]
photos = [f"{folder}/p{i}.jpg" for i in range(int(sys.argv[2]))]
print("ready", flush=True)
lib.rotate_files(photos, 90, False)
lib.convert_files(photos, "png", 90, f"{folder}/png", "overwrite", False)
print("done", flush=True)
"""


def start_batch(folder, marker, stderr=subprocess.DEVNULL):
    """The batch in a child of its own process group, marked so that what it leaves running can be
    found; returns once the child has loaded the module and is about to write."""
    child = subprocess.Popen([sys.executable, "-c", BATCH, str(folder), str(PHOTOS)], stdout=subprocess.PIPE,
                             stderr=stderr, text=True, start_new_session=True,
                             env={**os.environ, "TOVREL_KILL_ROUND": marker})
    assert child.stdout.readline() == "ready\n"
    return child


def marked(marker):
    """Live processes carrying `marker` in their environment: the child and what it spawned."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if f"TOVREL_KILL_ROUND={marker}".encode() in Path(f"/proc/{entry}/environ").read_bytes().split(b"\0"):
                    found.append(int(entry))
            except OSError:
                continue
    return found


def broken(folder):
    """The photos and converted copies in `folder` that are missing, do not decode, or decode to
    neither the old nor the turned size: what a torn write leaves."""
    sizes = {PHOTO_SIZE, PHOTO_SIZE[::-1]}
    copies = folder / "png"
    paths = [folder / f"p{index}.jpg" for index in range(PHOTOS)]
    paths += sorted(copies.iterdir()) if copies.exists() else []
    found = []
    for path in paths:
        try:
            if decodes(path) not in sizes:
                found.append(path.name)
        except (OSError, SyntaxError) as error:  # Pillow's truncated and corrupt files, or gone
            found.append(f"{path.name}: {error}")
    return found


@pytest.mark.parametrize("mount", ["sshfs", "SMB", "NTFS", "FAT"], indirect=True, scope="module")
def test_a_killed_batch_leaves_whole_photos_and_no_temporary_file(mount, place):
    for index in range(PHOTOS):
        photo(place / f"p{index}.jpg", PHOTO_SIZE, seed=index, quality=95)
    started = time.monotonic()
    whole = start_batch(place, uuid.uuid4().hex, subprocess.PIPE)  # uninterrupted: how long a batch takes
    writing = time.monotonic()
    _, error = whole.communicate(timeout=120)
    batch_seconds = max(time.monotonic() - writing, 0.05)
    outcome = "done" if whole.returncode == 0 else error.strip().splitlines()[-1]
    littered, torn, kills = [], [], 0
    if left := temporaries(place):
        littered.append(("uninterrupted", sorted(map(os.path.basename, left))))
        for path in left:
            os.unlink(path)
    chance = random.Random(20240305)
    while kills < ROUNDS and time.monotonic() - started < BUDGET_SECONDS:
        marker = uuid.uuid4().hex
        child = start_batch(place, marker)
        time.sleep(chance.uniform(0, batch_seconds))
        if kills % 2:
            os.killpg(child.pid, signal.SIGKILL)  # a container stop: the whole group at once
        else:
            child.kill()  # the OOM killer: the caller alone
        child.wait(timeout=60)
        child.stdout.close()
        mounts.wait_until(lambda: not marked(marker), 5)  # a naming helper may still be finishing
        if left := temporaries(place):
            littered.append((kills, "group" if kills % 2 else "caller", sorted(map(os.path.basename, left))))
            for path in left:
                os.unlink(path)  # so that each kill is judged on its own
        if damaged := broken(place):
            torn.append(damaged)
            break  # the next batch would stop at the torn photo
        kills += 1
    assert torn == [], f"kill {kills} left photos lost or torn: {torn}"
    killed = sum(isinstance(entry[0], int) for entry in littered)
    assert littered == [], (f"{killed} of {kills} kills left hidden temporary files (the uninterrupted batch: "
                            f"{outcome}), such as {littered[:3]}")
