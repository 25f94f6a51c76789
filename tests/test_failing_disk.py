"""Edits and thumbnails on a disk whose write, fsync or close fails, through the tests' own FUSE
layer (fault_layer.py): a full disk, a quota, an I/O error, and a network share with write-back
caching that reports a lost write only when the file is flushed or closed. The call must raise that
error with the destination's name, an existing file must keep its old bytes, a new output must be
absent, and no temporary file may remain."""

import errno
import hashlib
import io
import os
import random

import pytest
from PIL import Image

from fault_layer import failing_disk

ERRNOS = [errno.EIO, errno.ENOSPC, errno.EDQUOT]
# The temporary file is where every output is written; `after` lets the first bytes through, so
# that a partly written file is what the module holds when the fault comes.
FAULTS = {"write": ("write", None), "write past 16 KiB": ("write", 16384), "fsync": ("fsync", None),
          "close": ("flush", None)}
# A replaced file is flushed before the rename by promise; a new output or a cache file need not be,
# and a fault at an fsync that never comes is then no failure to report.
FLUSHED_BY_PROMISE = {"rotate in place", "convert overwrite"}
# What a complete output decodes to.
COMPLETE = {"rotate in place": "JPEG 200x300", "convert overwrite": "JPEG 300x200",
            "resize to a new output": "JPEG 300x200", "thumbnail": "JPEG 256x171"}


def noise(size=(300, 200), seed=1):
    return Image.frombytes("RGB", size, random.Random(seed).randbytes(size[0] * size[1] * 3))


def kind(data, old=None):
    """What a file or a returned thumbnail holds, in a word."""
    if data is None:
        return "absent"
    if data == old:
        return "old bytes"
    if data.strip(b"\0") == b"":
        return "zeros"
    try:
        with Image.open(io.BytesIO(data)) as picture:
            picture.load()
            return f"{picture.format} {picture.size[0]}x{picture.size[1]}"
    except Exception:
        return "torn"


def content(path):
    return path.read_bytes() if path.exists() else None


def temporaries(folder):
    return sorted(str(path.relative_to(folder)) for path in folder.rglob(".tovrel-*"))


@pytest.fixture(scope="module")
def disk():
    with failing_disk() as layer:
        yield layer


@pytest.fixture
def layer(disk):
    """A fresh folder on the layer, with no fault in force before or after the test."""
    point, control = disk
    control.clear()
    folder = point / f"t{len(os.listdir(point))}"
    folder.mkdir()
    yield folder, control
    control.clear()


def scenario(operation, folder, tmp_path, monkeypatch):
    """The call, the destination it writes and that destination's bytes before (None: new)."""
    if operation == "rotate in place":
        photo = folder / "photo.jpg"
        noise().save(photo, quality=90)
        return lambda lib: lib.rotate_files([str(photo)], 90, False), photo, photo.read_bytes()
    if operation == "convert overwrite":
        source, existing = folder / "source.png", folder / "source.jpg"
        noise(seed=2).save(source)
        noise(seed=3).save(existing, quality=90)
        call = lambda lib: lib.convert_files([str(source)], "jpg", 90, None, "overwrite", False)
        return call, existing, existing.read_bytes()
    if operation == "resize to a new output":
        source = folder / "photo.jpg"
        noise(seed=4).save(source, quality=90)
        (folder / "out").mkdir()
        call = lambda lib: lib.resize_files([str(source)], "percent", 100, None, None, str(folder / "out"), "rename")
        return call, folder / "out" / "photo.jpg", None
    # The photo lies off the layer; the cache, under HOME, on it.
    photo = tmp_path / "photo.jpg"
    noise(seed=5).save(photo, quality=90)
    monkeypatch.setenv("HOME", str(folder / "home"))
    status = os.stat(photo)
    key = f"{os.path.realpath(photo)}:{status.st_mtime_ns}:{status.st_size}:256"
    cache_file = folder / "home" / ".tovrel" / "image_viewer" / "thumbs" / f"{hashlib.sha1(key.encode()).hexdigest()}.jpg"
    return lambda lib: lib.thumbnail_bytes(str(photo), 256), cache_file, None


@pytest.mark.parametrize("err", ERRNOS, ids=errno.errorcode.get)
@pytest.mark.parametrize("fault", sorted(FAULTS))
@pytest.mark.parametrize("operation", ["rotate in place", "convert overwrite", "resize to a new output", "thumbnail"])
def test_a_failing_disk_fails_the_call_and_loses_nothing(lib, layer, tmp_path, monkeypatch, operation, fault, err):
    folder, control = layer
    call, destination, old = scenario(operation, folder, tmp_path, monkeypatch)
    call_name, after = FAULTS[fault]
    control.fail(call_name, err, names=".tovrel-*", after=after)
    try:
        result, raised = call(lib), None
    except OSError as error:
        result, raised = None, error
    met = control.hits()
    control.clear()
    outcome = {
        "met": bool(met),
        "raised": raised and (raised.errno, raised.filename),
        "destination": kind(content(destination), old),
        "temporaries": temporaries(folder),
    }
    if met or fault != "fsync" or operation in FLUSHED_BY_PROMISE:
        expected = {"met": True, "raised": (err, str(destination)),
                    "destination": "absent" if old is None else "old bytes", "temporaries": []}
    else:  # never flushed, so never failed: a complete output
        expected = {"met": False, "raised": None, "destination": COMPLETE[operation], "temporaries": []}
    if operation == "thumbnail":
        # With the disk well again the thumbnail is made, or read back, whole.
        outcome["served again"] = kind(lib.thumbnail_bytes(str(tmp_path / "photo.jpg"), 256))
        expected["served again"] = COMPLETE["thumbnail"]
    assert outcome == expected, (result, met)
