"""Faults injected into the writes of the edits and the thumbnail cache: a file-size limit, a full
disk, a kill mid-batch, folders that take no new entry, odd destinations and a race for one name.
Each existing file must afterwards hold its old bytes or a complete new picture, every failure must
be an exception, and no temporary file may remain."""

import errno
import gc
import io
import json
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest
from PIL import Image

IS_ROOT = os.geteuid() == 0
EXTENSIONS = {"JPEG": ".jpg", "TIFF": ".tif", "BMP": ".bmp"}


def noise(size=(400, 300), seed=1):
    """A picture that does not compress, so its encoding spans several chunks."""
    return Image.frombytes("RGB", size, random.Random(seed).randbytes(size[0] * size[1] * 3))


def listing(folder):
    return {entry.name: entry.read_bytes() for entry in folder.iterdir() if entry.is_file()}


def names_everywhere(folder):
    return sorted(str(path.relative_to(folder)) for path in folder.rglob("*"))


def decodes(path):
    with Image.open(path) as picture:
        picture.load()
        return picture.size


# ---- a file-size limit reached in the first and in the last chunk -------------------------------

def scenario(folder, operation, fmt):
    """Files for one edit; returns the call, its arguments and the file it must not damage."""
    folder.mkdir(parents=True)
    ext = EXTENSIONS[fmt]
    if operation == "rotate in place":
        photo = folder / f"photo{ext}"
        noise().save(photo, format=fmt)
        return "rotate_files", [[str(photo)], 180, False], photo
    if operation == "convert overwrite":
        source = folder / "source.png"
        noise(seed=2).save(source)
        existing = folder / f"source{ext}"
        noise(seed=3).save(existing, format=fmt)
        return "convert_files", [[str(source)], ext[1:], 90, None, "overwrite", False], existing
    source = folder / f"photo{ext}"
    noise(seed=4).save(source, format=fmt)
    out = folder / "out"
    out.mkdir()
    existing = out / source.name
    noise((200, 100), seed=5).save(existing, format=fmt)
    return "resize_files", [[str(source)], "percent", 100, None, None, str(out), "overwrite"], existing


CHILD = r"""
import json, resource, signal, sys
import tovrel_image_viewer.library as lib
from PIL import Image
Image.init()
# Ignored, so that a write past the limit returns EFBIG instead of ending the process.
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
limit = int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
name, args = sys.argv[2], json.loads(sys.argv[3])
try:
    outcome = {"result": getattr(lib, name)(*args)}
except OSError as error:
    outcome = {"error": type(error).__name__, "errno": error.errno, "filename": error.filename}
print(json.dumps(outcome))
"""


def run_limited(limit, name, args):
    done = subprocess.run([sys.executable, "-c", CHILD, str(limit), name, json.dumps(args)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


@pytest.mark.parametrize("fmt", sorted(EXTENSIONS))
@pytest.mark.parametrize("operation", ["rotate in place", "convert overwrite", "resize onto existing"])
@pytest.mark.parametrize("chunk", ["first", "last"])
def test_a_file_size_limit_fails_the_edit_and_damages_nothing(lib, tmp_path, operation, fmt, chunk):
    # The same edit without a limit gives the size of a complete output.
    name, args, target = scenario(tmp_path / "unlimited", operation, fmt)
    getattr(lib, name)(*args)
    complete = target.stat().st_size
    assert complete > 65536  # more than one chunk of the encoder's output

    name, args, target = scenario(tmp_path / "limited", operation, fmt)
    before = names_everywhere(tmp_path / "limited"), target.read_bytes()
    limit = 1000 if chunk == "first" else complete - 1
    outcome = run_limited(limit, name, args)
    assert outcome["errno"] == errno.EFBIG, outcome
    assert outcome["filename"] == str(target)  # the destination, never a temporary file
    assert (names_everywhere(tmp_path / "limited"), target.read_bytes()) == before


def test_a_kept_original_that_fails_part_way_is_removed(lib, tmp_path):
    photo = tmp_path / "photo.bmp"
    noise().save(photo)
    before = photo.read_bytes()
    outcome = run_limited(len(before) // 2, "rotate_files", [[str(photo)], 90, True])
    assert outcome["errno"] == errno.EFBIG, outcome
    assert photo.read_bytes() == before
    assert list((tmp_path / "OXA originals").iterdir()) == []  # no torn copy under the original's name


# ---- a full disk ---------------------------------------------------------------------------------

@pytest.fixture
def small_disk(tmp_path):
    """A 512 KiB tmpfs, mounted for the test and gone afterwards."""
    if not IS_ROOT:
        pytest.skip("mounting a tmpfs needs root")
    mount = tmp_path / "disk"
    mount.mkdir()
    made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", str(mount)],
                          capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"this root cannot mount a tmpfs: {made.stderr.strip()}")
    yield mount
    subprocess.run(["umount", str(mount)], check=True)


def fill_but(folder, spare):
    """Fills the file system of `folder` up to `spare` bytes."""
    status = os.statvfs(folder)
    free = status.f_bavail * status.f_frsize
    (folder / "filler").write_bytes(bytes(max(0, free - spare)))


@pytest.mark.parametrize("fmt", sorted(EXTENSIONS))
def test_a_full_disk_fails_the_rotation_and_damages_nothing(lib, small_disk, fmt):
    photo = small_disk / f"photo{EXTENSIONS[fmt]}"
    noise((200, 150)).save(photo, format=fmt)
    fill_but(small_disk, 16 * 1024)
    before = listing(small_disk)
    with pytest.raises(OSError) as raised:
        lib.rotate_files([str(photo)], 180, False)
    assert raised.value.errno == errno.ENOSPC
    assert listing(small_disk) == before


def test_a_full_disk_fails_the_thumbnail_and_caches_nothing(lib, small_disk, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(small_disk))
    photo = tmp_path / "photo.png"
    noise().save(photo)
    cache = lib.thumb_cache_dir()
    fill_but(small_disk, 4 * 1024)
    with pytest.raises(OSError) as raised:
        lib.thumbnail_bytes(str(photo))
    assert raised.value.errno == errno.ENOSPC
    assert list(Path(cache).iterdir()) == []


# ---- a kill at random moments of a batch ---------------------------------------------------------

BATCH = r"""
import sys
import tovrel_image_viewer.library as lib
paths = sys.argv[1:]
print("ready", flush=True)
lib.rotate_files(paths, 90, False)
print("done", flush=True)
"""


def test_a_kill_mid_batch_leaves_each_photo_old_or_whole(lib, tmp_path):
    photos = tmp_path / "photos"
    photos.mkdir()
    paths = []
    for number in range(20):
        path = photos / f"IMG_{number:02d}.jpg"
        noise((320, 200), seed=number).save(path, quality=90)
        paths.append(path)
    scratch = tmp_path / "scratch"
    scratch.mkdir()

    def turned(data):
        copy = scratch / "copy.jpg"
        copy.write_bytes(data)
        lib.rotate_files([str(copy)], 90, False)
        return copy.read_bytes()

    start = time.perf_counter()
    turned(paths[0].read_bytes())
    batch_time = 20 * (time.perf_counter() - start)
    moments = random.Random(8).sample(range(1, 100), 8)
    for moment in moments:
        old = [path.read_bytes() for path in paths]
        new = [turned(data) for data in old]
        child = subprocess.Popen([sys.executable, "-c", BATCH, *map(str, paths)], stdout=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "ready\n"
        time.sleep(batch_time * moment / 100)
        child.send_signal(signal.SIGKILL)
        child.communicate()
        time.sleep(0.1)  # a rename under way in the helper process that outlives the kill
        left = sorted(entry.name for entry in photos.iterdir())
        assert left == [path.name for path in paths], (moment, left)
        for path, before, after in zip(paths, old, new):
            assert path.read_bytes() in (before, after), (moment, path.name)
            decodes(path)


# ---- destinations a plain write handles in its own way ------------------------------------------

@pytest.fixture
def writable_file_in_closed_folder(tmp_path):
    """A photo that may be written, in a folder that takes no new entry: a read-only mount with the
    file bound writable on top as root, else a folder without write permission."""
    folder = tmp_path / "closed"
    folder.mkdir()
    photo = folder / "photo.png"
    noise((60, 40)).save(photo)
    photo.chmod(0o644)
    if not IS_ROOT:
        folder.chmod(0o555)
        yield photo
        folder.chmod(0o755)
        return
    backing = tmp_path / "backing.png"
    shutil.copy(photo, backing)
    steps = [["mount", "--bind", str(folder), str(folder)],
             ["mount", "-o", "remount,bind,ro", str(folder)],
             ["mount", "--bind", str(backing), str(photo)]]
    mounted = []
    for step in steps:
        made = subprocess.run(step, capture_output=True, text=True)
        if made.returncode != 0:
            for target in reversed(mounted):
                subprocess.run(["umount", target])
            pytest.skip(f"this root cannot bind-mount: {made.stderr.strip()}")
        mounted.append(step[-1])
    yield photo
    subprocess.run(["umount", str(photo)], check=True)
    subprocess.run(["umount", str(folder)], check=True)


def test_a_writable_file_in_a_closed_folder_is_refused_untouched(lib, writable_file_in_closed_folder):
    """No complete file can take the photo's name there, and the photo is never overwritten in place."""
    photo = writable_file_in_closed_folder
    with pytest.raises(OSError):  # the folder really takes no new entry
        (photo.parent / "probe").write_bytes(b"")
    before = photo.read_bytes()
    with pytest.raises(OSError) as raised:
        lib.rotate_files([str(photo)], 90, False)
    assert raised.value.errno in (errno.EROFS, errno.EACCES) and raised.value.filename == str(photo)
    assert photo.read_bytes() == before and sorted(os.listdir(photo.parent)) == ["photo.png"]


def test_a_name_of_250_bytes_is_written_as_a_plain_write_would(lib, tmp_path):
    photo = tmp_path / ("p" * 246 + ".png")
    noise((60, 40)).save(photo)
    assert lib.rotate_files([str(photo)], 90, False) == [str(photo)]
    assert decodes(photo) == (40, 60)
    fresh = tmp_path / ("n" * 246 + ".jpg")
    lib._save_image(noise((60, 40)), fresh, "jpg", 90)
    assert decodes(fresh) == (60, 40)
    assert sorted(os.listdir(tmp_path)) == sorted([photo.name, fresh.name])


def acl(*entries):
    """The file system's binary form of an access ACL: (tag, permissions, id) entries."""
    header = (2).to_bytes(4, "little")
    return header + b"".join(tag.to_bytes(2, "little") + perm.to_bytes(2, "little") + ident.to_bytes(4, "little")
                             for tag, perm, ident in entries)


USER_OBJ, USER, GROUP_OBJ, MASK, OTHER, UNDEFINED = 0x01, 0x02, 0x04, 0x10, 0x20, 0xFFFFFFFF


def test_a_replaced_photo_keeps_owner_group_mode_and_attributes(lib, tmp_path):
    photo = tmp_path / "photo.jpg"
    noise((60, 40)).save(photo)
    try:
        os.setxattr(photo, "user.tag", b"holiday")
    except OSError as error:
        pytest.skip(f"this file system takes no user attributes: {error}")
    carried = {"user.tag": b"holiday"}
    access = acl((USER_OBJ, 6, UNDEFINED), (USER, 4, 1234), (GROUP_OBJ, 4, UNDEFINED), (MASK, 4, UNDEFINED),
                 (OTHER, 0, UNDEFINED))
    try:
        os.setxattr(photo, "system.posix_acl_access", access)
        carried["system.posix_acl_access"] = access
    except OSError:
        pass  # no ACLs here: the rest still holds
    if IS_ROOT:
        os.chown(photo, 65534, 65534)  # another user's photo, turned by root
    os.chmod(photo, 0o640)
    before = os.stat(photo)
    assert lib.rotate_files([str(photo)], 90, False) == [str(photo)]
    after = os.stat(photo)
    assert decodes(photo) == (40, 60) and after.st_ino != before.st_ino
    assert (after.st_uid, after.st_gid, stat.S_IMODE(after.st_mode)) == \
           (before.st_uid, before.st_gid, stat.S_IMODE(before.st_mode))
    assert {name: os.getxattr(photo, name) for name in carried} == carried


def test_a_pipe_as_destination_is_written_into_and_stays_a_pipe(lib, tmp_path):
    pipe = tmp_path / "pipe.png"
    os.mkfifo(pipe)
    received = []
    reader = threading.Thread(target=lambda: received.append(pipe.read_bytes()))
    reader.start()
    picture = noise((60, 40))
    lib._save_image(picture, pipe, "png", 90)
    reader.join(10)
    expected = io.BytesIO()
    picture.save(expected, format="PNG")
    assert received == [expected.getvalue()]
    assert stat.S_ISFIFO(os.lstat(pipe).st_mode) and os.listdir(tmp_path) == ["pipe.png"]


def test_a_device_as_destination_stays_the_device(lib):
    lib._save_image(noise((60, 40)), Path(os.devnull), "jpg", 90)
    assert stat.S_ISCHR(os.stat(os.devnull).st_mode)


@pytest.mark.parametrize("make", [
    lambda folder: (folder / "a.png", [("a.png", "b.png"), ("b.png", "a.png")]),
    lambda folder: (folder / "self.png", [("self.png", "self.png")]),
    lambda folder: (folder / "loop" / "a.png", [("loop", "loop")]),
])
def test_a_link_loop_fails_with_eloop_and_stays_a_loop(lib, tmp_path, make):
    dest, links = make(tmp_path)
    for name, target in links:
        (tmp_path / name).symlink_to(target)
    with pytest.raises(OSError) as raised:
        lib._save_image(noise((60, 40)), dest, "png", 90)
    assert raised.value.errno == errno.ELOOP and raised.value.filename == str(dest)
    assert sorted(os.listdir(tmp_path)) == sorted(name for name, _ in links)
    assert all((tmp_path / name).is_symlink() for name, _ in links)


# ---- two writers, one free name ------------------------------------------------------------------

@pytest.mark.parametrize("policy, outputs", [
    ("skip", ["a.jpg"]),
    ("rename", ["a.jpg", "a_1.jpg"]),
    ("other", ["a.jpg", "a_1.jpg"]),
    ("overwrite", ["a.jpg"]),
])
def test_two_threads_never_lose_an_output_to_each_other(namespace, tmp_path, policy, outputs):
    for folder, seed in (("p", 1), ("q", 2)):
        (tmp_path / folder).mkdir()
        noise((800, 600), seed).save(tmp_path / folder / "a.png")
    out = tmp_path / "out"
    # Both threads have been told that a.jpg is free before either of them writes it.
    both_named = threading.Barrier(2)
    open_oriented = namespace.open_oriented

    def meeting(path):
        both_named.wait(10)
        return open_oriented(path)

    namespace.open_oriented = meeting
    results, errors = {}, {}

    def convert(folder):
        try:
            results[folder] = namespace.convert_files([str(tmp_path / folder / "a.png")], "jpg", 90, str(out),
                                                      policy, False)
        except FileExistsError as error:
            errors[folder] = error

    threads = [threading.Thread(target=convert, args=(folder,)) for folder in ("p", "q")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert sorted(os.listdir(out)) == outputs
    written = sorted(path for result in results.values() for path in result)
    if policy == "skip":
        assert len(results) == len(errors) == 1
        assert list(errors.values())[0].args == (str(out / "a.jpg"),)
    elif policy == "overwrite":
        assert written == [str(out / "a.jpg")] * 2
    else:
        assert written == [str(out / name) for name in outputs]
    for name in outputs:
        assert decodes(out / name) == (800, 600)


def test_without_the_modules_own_destination_the_later_write_replaces(namespace, tmp_path):
    source = tmp_path / "a.png"
    noise((60, 40)).save(source)
    taken = tmp_path / "a.jpg"
    namespace._destination = lambda path, folder, suffix, on_conflict: taken
    taken.write_bytes(b"old")
    assert namespace.convert_files([str(source)], "jpg", 90, None, "skip", False) == [str(taken)]
    assert decodes(taken) == (60, 40)


# ---- the new paths keep reference counts balanced ------------------------------------------------

def leak_cases(lib, namespace, folder):
    open_oriented = namespace.open_oriented
    source = folder / "a.png"
    noise((40, 30)).save(source)
    out = folder / "out"
    out.mkdir()
    (folder / "loop.png").symlink_to("loop.png")

    def claimed():
        lib.convert_files([str(source)], "jpg", 90, str(out), "skip", False)
        (out / "a.jpg").unlink()

    def claimed_then_taken():
        def taking(path):
            (out / "a.jpg").write_bytes(b"taken")
            return open_oriented(path)
        namespace.open_oriented = taking
        try:
            assert lib.convert_files([str(source)], "jpg", 90, str(out), "rename", False) == [str(out / "a_1.jpg")]
        finally:
            namespace.open_oriented = open_oriented
        (out / "a.jpg").unlink()
        (out / "a_1.jpg").unlink()

    return [
        ("claimed", claimed),
        ("claimed, then taken", claimed_then_taken),
        ("stream", lambda: lib._save_image(noise((8, 8)), io.BytesIO(), "png", 90)),
        ("in place", lambda: lib._save_image(noise((8, 8)), Path(os.devnull), "bmp", 90)),
        ("full device", lambda: lib._save_image(noise((8, 8)), Path("/dev/full"), "bmp", 90)),
        ("link loop", lambda: lib._save_image(noise((8, 8)), folder / "loop.png", "png", 90)),
        ("replaced", lambda: lib.rotate_files([str(source)], 180, False)),
    ]


@pytest.mark.parametrize("case", range(7))
def test_the_write_paths_do_not_leak(lib, namespace, tmp_path, case):
    if sys.getallocatedblocks() == 0:
        pytest.skip("the interpreter does not count its blocks (PYTHONMALLOC=malloc)")
    name, thunk = leak_cases(lib, namespace, tmp_path)[case]

    def run(times):
        for _ in range(times):
            try:
                thunk()
            except OSError:
                pass

    def grown(times):
        gc.collect()
        before = sys.getallocatedblocks()
        run(times)
        gc.collect()
        return sys.getallocatedblocks() - before

    run(40)
    windows = []
    while len(windows) < 5 and (not windows or windows[-1] >= 100):
        windows.append(grown(200))
    assert windows[-1] < 100, f"{name}: blocks grew by {windows} in windows of 200 calls"


# ---- where no anonymous file can be named: the named temporary file ------------------------------

WITHOUT_PROC = r"""
import json, os, resource, signal, stat, sys
import tovrel_image_viewer.library as lib
from PIL import Image
folder = sys.argv[1]
photo, fresh, source = (os.path.join(folder, name) for name in ("photo.bmp", "fresh.png", "source.png"))
report = {"proc": os.path.exists("/proc/self/fd")}
os.umask(0o027)
lib._save_image(Image.new("RGB", (30, 20)), lib.Path(fresh), "png", 90)
report["fresh mode"] = stat.S_IMODE(os.stat(fresh).st_mode)
lib.rotate_files([photo], 90, False)
report["kept mode"] = stat.S_IMODE(os.stat(photo).st_mode)
report["converted"] = lib.convert_files([source], "jpg", 90, None, "skip", False)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (os.stat(photo).st_size - 1,) * 2)
try:
    lib.rotate_files([photo], 180, False)
except OSError as error:
    report["limited"] = error.errno
print(json.dumps(report))
"""


def test_without_proc_a_named_temporary_file_does_the_same(lib, tmp_path):
    if not IS_ROOT or not shutil.which("unshare"):
        pytest.skip("hiding /proc in a mount namespace needs root and unshare")
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the address sanitizer cannot start without /proc")
    noise().save(tmp_path / "photo.bmp")
    (tmp_path / "photo.bmp").chmod(0o640)
    noise((30, 20)).save(tmp_path / "source.png")
    script = f"mount -t tmpfs none /proc && exec {sys.executable} -c \"$0\" \"$1\""
    done = subprocess.run(["unshare", "--mount", "sh", "-c", script, WITHOUT_PROC, str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0 and "unshare failed" in done.stderr:
        pytest.skip(f"this root cannot make a mount namespace: {done.stderr.strip()}")
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.splitlines()[-1])
    assert report == {"proc": False, "fresh mode": 0o640, "kept mode": 0o640,
                      "converted": [str(tmp_path / "source.jpg")], "limited": errno.EFBIG}
    assert sorted(os.listdir(tmp_path)) == ["fresh.png", "photo.bmp", "source.jpg", "source.png"]
    assert decodes(tmp_path / "photo.bmp") == (300, 400)


# ---- libtiff on its own descriptor, and paths at the system's limit ------------------------------

def scan(compression, mode="1", size=(1312, 842), seed=3):
    """A picture that Pillow writes through libtiff when converted to TIFF, since it keeps its
    compression; these sizes give strips of an odd length, which libtiff pads."""
    values = random.Random(seed).randbytes(size[0] * size[1])
    return Image.frombytes("L", size, values).point(lambda v: 255 if v > 220 else 0).convert(mode)


@pytest.mark.parametrize("compression, mode, size, seed", [
    ("group4", "1", (1312, 842), 3),
    ("tiff_lzw", "RGB", (1201, 803), 0),
    ("packbits", "L", (1238, 816), 1),
])
def test_a_libtiff_picture_converts_to_the_bytes_of_a_plain_save(lib, tmp_path, compression, mode, size, seed):
    source = tmp_path / "scan.tif"
    scan(compression, mode, size, seed).save(source, compression=compression)
    noise().save(tmp_path / "other.png")
    plain = tmp_path / "plain.tif"
    lib.open_oriented(source).save(plain, format="TIFF")
    for round_ in range(4):
        lib.convert_files([str(tmp_path / "other.png")], "webp", 90, str(tmp_path / "o"), "overwrite", False)
        written = lib.convert_files([str(source)], "tif", 90, str(tmp_path / "t"), "overwrite", False)
        assert Path(written[0]).read_bytes() == plain.read_bytes(), round_


def test_a_libtiff_write_past_a_file_size_limit_fails_and_damages_nothing(lib, tmp_path):
    source = tmp_path / "scan.tif"
    scan("group4").save(source, compression="group4")
    out = tmp_path / "out"
    out.mkdir()
    existing = out / "scan.tif"
    noise((300, 200)).save(existing)
    before = sorted(os.listdir(out)), existing.read_bytes()
    outcome = run_limited(source.stat().st_size // 2, "convert_files",
                          [[str(source)], "tif", 90, str(out), "overwrite", False])
    assert outcome["error"] == "OSError", outcome
    assert (sorted(os.listdir(out)), existing.read_bytes()) == before


def test_a_photo_whose_path_is_near_the_limit_is_turned_and_converted(lib, tmp_path):
    # The temporary name is longer than the photo's: only a write relative to the folder fits.
    folder = tmp_path
    while len(str(folder)) < 4080 - 256:
        folder = folder / ("d" * 250)
    folder = folder / ("d" * (4080 - len(str(folder)) - 1))
    os.makedirs(folder)
    assert len(str(folder)) == 4080
    target = folder / "a.png"
    noise((60, 40)).save(target)
    assert lib.rotate_files([str(target)], 90, False) == [str(target)]
    assert decodes(target) == (40, 60)
    assert lib.convert_files([str(target)], "bmp", 90, None, "overwrite", True) == [str(folder / "a.bmp")]
    assert os.listdir(folder) == ["a.bmp"]
