"""The thumbnail cache: its folder, keys, hits and misses, and what a thumbnail looks like."""

import hashlib
import io
import os
import random
import shutil
import stat
import subprocess
import sys
import threading
from pathlib import Path

import pytest
from PIL import Image, UnidentifiedImageError


def cache_folder(home):
    return home / ".tovrel" / "image_viewer" / "thumbs"


def expected_key(path, edge):
    status = os.stat(path)
    text = f"{os.path.realpath(path)}:{status.st_mtime_ns}:{status.st_size}:{edge}"
    return hashlib.sha1(text.encode("utf-8", "surrogateescape")).hexdigest()


def cache_entries(home):
    return sorted(os.listdir(cache_folder(home)))


def decoded(data):
    with Image.open(io.BytesIO(data)) as picture:
        picture.load()
        return picture


def halves(size, orientation=None, path=None):
    """Left half red, right half blue: where they land shows which way the thumbnail was turned."""
    width, height = size
    picture = Image.new("RGB", size, (220, 30, 30))
    picture.paste((30, 30, 220), (width // 2, 0, width, height))
    if orientation is not None:
        exif = Image.Exif()
        exif[274] = orientation
        picture.save(path, exif=exif.tobytes(), quality=95)
    else:
        picture.save(path)
    return path


@pytest.fixture
def photo(tmp_path):
    return halves((400, 300), path=tmp_path / "photo.jpg")


@pytest.fixture(params=["host Path", "rebound Path"])
def either_path(request, namespace):
    """The module with the host's own Path, and with a Path the host has rebound: the cache's reads and
    folder creation take another way for each, with the same results."""
    if request.param == "rebound Path":
        namespace.Path = type("Path", (type(namespace.Path()),), {})
    return namespace


# ---- the cache folder ----------------------------------------------------------------------------


def test_cache_folder_is_made_private_under_home(either_path, home):
    lib = either_path
    folder = lib.thumb_cache_dir()
    assert folder == cache_folder(home) and isinstance(folder, lib.Path)
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    assert lib.thumb_cache_dir() == folder  # present now: found, not an error


def test_cache_folder_made_elsewhere_keeps_its_mode(either_path, home):
    lib = either_path
    cache_folder(home).mkdir(parents=True)
    os.chmod(cache_folder(home), 0o755)
    lib.thumb_cache_dir()
    assert stat.S_IMODE(os.stat(cache_folder(home)).st_mode) == 0o755


def test_cache_folder_is_not_resolved(lib, home, tmp_path):
    (tmp_path / "elsewhere").mkdir()
    (home / ".tovrel").symlink_to(tmp_path / "elsewhere")
    assert lib.thumb_cache_dir() == home / ".tovrel" / "image_viewer" / "thumbs"
    assert (tmp_path / "elsewhere" / "image_viewer" / "thumbs").is_dir()


@pytest.mark.parametrize("home_text", ["/", "//", "/."])
def test_a_home_at_the_root_joins_as_the_path_class_joins(tmp_path, home_text):
    # Run inside a chroot of its own, so that nothing is made in the machine's real root.
    if os.geteuid() != 0:
        pytest.skip("making a chroot needs root")
    code = f"""
import os, pathlib
import tovrel_image_viewer.library as library
os.chroot({str(tmp_path)!r})
os.chdir("/")
os.environ["HOME"] = {home_text!r}
print(library.thumb_cache_dir(), pathlib.Path.home() / ".tovrel" / "image_viewer" / "thumbs")
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    made, expected = result.stdout.split()
    assert made == expected
    assert (tmp_path / ".tovrel" / "image_viewer" / "thumbs").is_dir()


@pytest.mark.parametrize(
    "in_the_way, error", [(".tovrel", NotADirectoryError), (".tovrel/image_viewer/thumbs", FileExistsError)]
)
def test_something_in_the_way_of_the_cache_folder_fails(either_path, home, photo, in_the_way, error):
    lib = either_path
    (home / in_the_way).parent.mkdir(parents=True, exist_ok=True)
    (home / in_the_way).write_text("in the way")
    with pytest.raises(error):
        lib.thumbnail_bytes(photo)


# ---- the key and the clamp -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "long_edge, edge, size",
    [(256, 256, (256, 128)), (2000, 1024, (1024, 512)), (1024, 1024, (1024, 512)), (10, 32, (32, 16)),
     (0, 32, (32, 16)), (-5, 32, (32, 16)), (32, 32, (32, 16)), (34, 34, (34, 17)), (100.9, 100, (100, 50)),
     ("64", 64, (64, 32)), (True, 32, (32, 16))],
)
def test_long_edge_is_clamped_and_names_the_cache_file(lib, home, tmp_path, long_edge, edge, size):
    path = halves((1200, 600), path=tmp_path / "wide.png")
    data = lib.thumbnail_bytes(str(path), long_edge)
    assert cache_entries(home) == [expected_key(path, edge) + ".jpg"]
    assert (cache_folder(home) / f"{expected_key(path, edge)}.jpg").read_bytes() == data
    assert decoded(data).size == size


def test_default_edge_is_256(lib, home, photo):
    lib.thumbnail_bytes(photo)
    assert cache_entries(home) == [expected_key(photo, 256) + ".jpg"]


def test_edges_beyond_the_clamp_share_one_cache_file(lib, home, photo):
    assert lib.thumbnail_bytes(photo, 2000) == lib.thumbnail_bytes(photo, 1024)
    assert lib.thumbnail_bytes(photo, 5) == lib.thumbnail_bytes(photo, -1)
    assert len(cache_entries(home)) == 2


@pytest.mark.parametrize(
    "long_edge, error", [(None, TypeError), ("big", ValueError), (float("inf"), OverflowError)]
)
def test_a_refused_long_edge_fails_before_the_cache_is_touched(lib, home, photo, long_edge, error):
    with pytest.raises(error):
        lib.thumbnail_bytes(photo, long_edge)
    assert not (home / ".tovrel").exists()


def test_a_name_that_is_not_utf8_gets_a_thumbnail(lib, home, tmp_path):
    path = os.path.join(os.fsencode(tmp_path), b"caf\xe9.png")
    Image.new("RGB", (50, 40), (10, 200, 10)).save(path.decode("utf-8", "surrogateescape"), format="PNG")
    name = os.fsdecode(path)
    data = lib.thumbnail_bytes(name)
    assert decoded(data).size == (50, 40)
    assert cache_entries(home) == [expected_key(name, 256) + ".jpg"]


def test_the_key_names_the_link_target(lib, home, photo, tmp_path):
    (tmp_path / "link.jpg").symlink_to(photo)
    data = lib.thumbnail_bytes(tmp_path / "link.jpg")
    assert cache_entries(home) == [expected_key(photo, 256) + ".jpg"]
    assert lib.thumbnail_bytes(photo) == data


# ---- hits and misses -----------------------------------------------------------------------------


@pytest.mark.parametrize("planted, served", [(b"\xff\xd8 half a jpeg", True), (b"not a jpeg at all", False),
                                             (b"\xff", False), (b"\xd8\xff\xe0", False)])
def test_a_hit_returns_the_cache_file_unexamined(either_path, home, photo, planted, served):
    """Only the JPEG marker is checked: what begins with it is served as it is, anything else is made
    again in its place."""
    lib = either_path
    lib.thumb_cache_dir()
    entry = cache_folder(home) / f"{expected_key(photo, 256)}.jpg"
    entry.write_bytes(planted)
    data = lib.thumbnail_bytes(photo)
    if served:
        assert data == planted
    else:
        assert decoded(data).size == (256, 192) and entry.read_bytes() == data


class Bounded(type(Path())):
    """Paths whose whole reads refuse a file no thumbnail could be, so that reading one fails at once."""

    def read_bytes(self):
        assert self.stat().st_size <= 16 << 20, f"read all of {self}"
        return super().read_bytes()


@pytest.fixture(params=["host Path", "rebound Path", "rebound thumb_cache_dir"])
def any_reading(request, namespace):
    """Each way a cache file is read: natively, through a rebound path class, and as asked of the
    paths a rebound cache folder gives."""
    if request.param == "rebound Path":
        namespace.Path = Bounded
    elif request.param == "rebound thumb_cache_dir":
        original = namespace.thumb_cache_dir
        namespace.thumb_cache_dir = lambda: Bounded(original())
    return namespace


@pytest.mark.parametrize("size", [17 << 20, 8 << 30])
def test_an_oversized_cache_file_is_a_miss_and_is_never_read(any_reading, home, photo, size):
    lib = any_reading
    entry = lib.thumb_cache_dir() / f"{expected_key(photo, 256)}.jpg"
    with open(entry, "wb") as planted:  # sparse: a JPEG marker, then holes
        planted.write(b"\xff\xd8\xff\xe0")
        planted.truncate(size)
    data = lib.thumbnail_bytes(photo)
    assert decoded(data).size == (256, 192) and entry.read_bytes() == data


def test_an_empty_cache_file_is_a_miss_and_is_replaced(either_path, home, photo):
    # What a crash right after the write can leave: no thumbnail is ever empty.
    lib = either_path
    entry = lib.thumb_cache_dir() / f"{expected_key(photo, 256)}.jpg"
    entry.write_bytes(b"")
    entry.chmod(0o644)
    made = lib.thumbnail_bytes(photo)
    assert made[:2] == b"\xff\xd8" and entry.read_bytes() == made
    assert stat.S_IMODE(entry.stat().st_mode) == 0o600  # private, whatever stood there


def test_a_hit_decodes_nothing(namespace, home, photo):
    made = namespace.thumbnail_bytes(photo)

    def refuse(path):
        raise AssertionError("decoded on a hit")

    namespace.open_oriented = refuse
    assert namespace.thumbnail_bytes(photo) == made


def test_a_touched_source_misses_and_adds_a_second_file(lib, home, photo):
    first = lib.thumbnail_bytes(photo)
    before = cache_entries(home)
    status = os.stat(photo)
    os.utime(photo, ns=(status.st_atime_ns, status.st_mtime_ns + 1))
    lib.thumbnail_bytes(photo)
    after = cache_entries(home)
    assert len(after) == 2 and set(before) < set(after)
    assert (cache_folder(home) / before[0]).read_bytes() == first


def test_a_miss_writes_a_private_file_and_leaves_no_temporary_one(lib, home, photo):
    data = lib.thumbnail_bytes(photo)
    (entry,) = os.listdir(cache_folder(home))
    assert entry == expected_key(photo, 256) + ".jpg"
    assert stat.S_IMODE(os.stat(cache_folder(home) / entry).st_mode) == 0o600
    assert (cache_folder(home) / entry).read_bytes() == data


def test_a_picture_that_cannot_be_decoded_leaves_no_file(lib, home, tmp_path):
    path = tmp_path / "broken.png"
    path.write_text("not a picture")
    with pytest.raises(UnidentifiedImageError):
        lib.thumbnail_bytes(path)
    assert cache_entries(home) == []


def test_a_pipe_at_the_key_is_a_miss_and_is_replaced(either_path, home, photo):
    lib = either_path
    lib.thumb_cache_dir()
    entry = cache_folder(home) / f"{expected_key(photo, 256)}.jpg"
    os.mkfifo(entry)
    data = lib.thumbnail_bytes(photo)  # neither waits on the pipe nor serves it
    assert entry.is_file() and entry.read_bytes() == data
    assert cache_entries(home) == [entry.name]


def test_a_cache_file_that_cannot_be_written_fails_and_leaves_nothing_behind(either_path, home, photo):
    lib = either_path
    lib.thumb_cache_dir()
    blocker = cache_folder(home) / f"{expected_key(photo, 256)}.jpg"
    blocker.mkdir()  # not a regular file, so a miss, and nothing can be written in its place
    with pytest.raises(IsADirectoryError):
        lib.thumbnail_bytes(photo)
    assert cache_entries(home) == [blocker.name] and not os.listdir(blocker)


@pytest.mark.parametrize("name", ["folder.jpg", "missing.jpg", "notes.txt"])
def test_what_is_not_an_image_file_fails_before_the_cache_is_touched(lib, home, tmp_path, name):
    (tmp_path / "folder.jpg").mkdir()
    (tmp_path / "notes.txt").write_text("hello")
    with pytest.raises(FileNotFoundError) as raised:
        lib.thumbnail_bytes(str(tmp_path / name), None)
    assert raised.value.args == (str(tmp_path / name),)
    assert not (home / ".tovrel").exists()


# ---- what a thumbnail looks like -----------------------------------------------------------------


# The stored left half is red; upright, red comes first (left, or top when turned) or last.
@pytest.mark.parametrize(
    "orientation, size, red_first",
    [(None, (256, 192), True), (1, (256, 192), True), (3, (256, 192), False), (6, (192, 256), True),
     (8, (192, 256), False)],
)
def test_thumbnails_stand_upright(lib, home, tmp_path, orientation, size, red_first):
    path = halves((400, 300), orientation, tmp_path / "photo.jpg")
    thumbnail = decoded(lib.thumbnail_bytes(path))
    assert (thumbnail.format, thumbnail.mode, thumbnail.size) == ("JPEG", "RGB", size)
    width, height = size
    if width > height:
        first, last = (5, height // 2), (width - 6, height // 2)
    else:
        first, last = (width // 2, 5), (width // 2, height - 6)
    assert (thumbnail.getpixel(first)[0] > thumbnail.getpixel(last)[0]) == red_first
    assert not thumbnail.getexif()


def test_a_small_picture_is_not_enlarged(lib, home, tmp_path):
    assert decoded(lib.thumbnail_bytes(halves((100, 80), path=tmp_path / "small.png"))).size == (100, 80)


def palette_with_transparency():
    """White (transparent) right half, red left half."""
    picture = Image.new("P", (60, 30), 0)
    picture.putpalette([255, 255, 255, 200, 20, 20] + [0] * 254 * 3)
    picture.paste(1, (0, 0, 30, 30))
    picture.info["transparency"] = 0
    return picture


PICTURES = {
    "palette gif": (palette_with_transparency, ".gif"),
    "palette png": (palette_with_transparency, ".png"),
    "grey with alpha": (lambda: Image.new("LA", (60, 30), (120, 40)), ".png"),
    "rgba webp": (lambda: Image.new("RGBA", (60, 30), (0, 0, 255, 0)), ".webp"),
    "grey tiff": (lambda: Image.new("L", (60, 30), 90), ".tif"),
    "16-bit grey": (lambda: Image.new("I;16", (60, 30), 900), ".png"),
    "cmyk jpeg": (lambda: Image.new("CMYK", (60, 30), (0, 255, 0, 0)), ".jpg"),
    "clear grey": (lambda: Image.new("LA", (60, 30), (120, 0)), ".png"),
}


def saved(tmp_path, kind):
    make, suffix = PICTURES[kind]
    picture = make()
    path = tmp_path / f"picture{suffix}"
    picture.save(path)
    return path


@pytest.mark.parametrize("kind", [kind for kind in PICTURES if kind != "clear grey"])
def test_every_mode_gives_an_rgb_jpeg(lib, home, tmp_path, kind):
    thumbnail = decoded(lib.thumbnail_bytes(saved(tmp_path, kind), 40))
    assert (thumbnail.format, thumbnail.mode, thumbnail.size) == ("JPEG", "RGB", (40, 20))


@pytest.mark.parametrize("kind", ["palette gif", "palette png", "clear grey"])
def test_transparent_pixels_are_reduced_in_rgba(lib, home, tmp_path, kind):
    # Reduced straight in RGB, the clear half would keep its colour (white, grey); the reduction in
    # RGBA weighs colours by their alpha, so a clear pixel comes out black.
    thumbnail = decoded(lib.thumbnail_bytes(saved(tmp_path, kind), 40))
    assert max(thumbnail.getpixel((35, 10))) < 20


def test_an_animated_gif_gives_its_first_frame(lib, home, tmp_path):
    frames = [Image.new("RGB", (40, 40), colour) for colour in [(250, 0, 0), (0, 0, 250)]]
    frames[0].save(tmp_path / "moving.gif", save_all=True, append_images=frames[1:])
    red, green, blue = decoded(lib.thumbnail_bytes(tmp_path / "moving.gif")).getpixel((20, 20))
    assert red > 200 and blue < 50


def thumbnail_as_written(path, edge):
    """The thumbnail's bytes by the algorithm as it reads in plain Python."""
    from PIL import ImageOps

    with ImageOps.exif_transpose(Image.open(path)) as upright:
        picture = upright.convert("RGBA" if upright.mode in ("P", "LA") else "RGB")
        picture.thumbnail((edge, edge))
        if picture.mode != "RGB":
            picture = picture.convert("RGB")
        stream = io.BytesIO()
        picture.save(stream, format="JPEG", quality=80)
        return stream.getvalue()


def textured(mode, orientation, suffix, path):
    """Noise enlarged, so that every reduction and filter leaves its mark on the bytes."""
    noise = Image.frombytes("RGB", (53, 37), random.Random(7).randbytes(53 * 37 * 3)).resize((530, 370))
    picture = noise.convert(mode)
    exif = Image.Exif()
    exif[274] = orientation
    picture.save(path, exif=exif.tobytes()) if suffix != ".gif" else picture.save(path)
    return path


# The module makes its own upright picture in place of a copy: the bytes must not change for it.
@pytest.mark.parametrize("mode, suffix", [("RGB", ".jpg"), ("L", ".jpg"), ("CMYK", ".jpg"), ("RGB", ".png"),
                                          ("RGBA", ".webp"), ("P", ".png"), ("LA", ".png"), ("P", ".gif"),
                                          ("I;16", ".tif")])
@pytest.mark.parametrize("orientation", [1, 3, 6, 8, 5])
@pytest.mark.parametrize("edge", [64, 600])
def test_a_thumbnail_has_the_bytes_of_the_plain_algorithm(lib, home, tmp_path, mode, suffix, orientation, edge):
    path = textured(mode, orientation, suffix, tmp_path / f"photo{suffix}")
    assert lib.thumbnail_bytes(path, edge) == thumbnail_as_written(path, edge)


def test_a_thumbnail_is_made_from_the_hosts_own_decode(namespace, home, tmp_path):
    path = halves((400, 300), path=tmp_path / "photo.jpg")
    given = Image.new("RGB", (70, 35), (10, 200, 10))
    namespace.open_oriented = lambda target: given
    thumbnail = decoded(namespace.thumbnail_bytes(path, 64))
    assert thumbnail.size == (64, 32) and thumbnail.getpixel((30, 15))[1] > 150
    assert given.size == (70, 35)  # the host's picture is reduced as a copy, never in place


# ---- the cache folder removed while thumbnails are made ----------------------------------------------


def test_a_cache_folder_removed_meanwhile_is_made_again(namespace, home, tmp_path):
    """Someone clears the cache while eight threads make thumbnails of distinct photos: each round
    removes the folder once, while the first few calls to have encoded their thumbnail wait to write
    it and the others read, decode or write; every call still gives a thumbnail, and the folder is
    back, private."""
    lib = namespace
    photos = [halves((400, 300), path=tmp_path / f"photo_{number}.jpg") for number in range(8)]
    folder = lib.thumb_cache_dir()
    arrived, removed = threading.Semaphore(0), threading.Event()
    held = {"left": 0}
    held_lock = threading.Lock()

    class Stream(io.BytesIO):
        # getvalue is the call's last step before its write: the first callers to reach it wait
        # there until the folder is gone, so the removal never comes after every write.
        def getvalue(self):
            with held_lock:
                wait, held["left"] = held["left"] > 0, held["left"] - 1
            if wait:
                arrived.release()
                removed.wait()
            return super().getvalue()

    lib.BytesIO = Stream
    for round_number in range(24):
        edge = 64 + round_number  # a new key each round, so that every call writes
        waiting = 1 + round_number % len(photos)  # from one of them to all eight
        held["left"] = waiting
        removed.clear()
        start = threading.Barrier(len(photos) + 1)
        results = [None] * len(photos)

        def make(index):
            start.wait()
            try:
                results[index] = lib.thumbnail_bytes(str(photos[index]), edge)
            except Exception as error:  # kept to be reported with the others
                results[index] = error

        threads = [threading.Thread(target=make, args=(index,)) for index in range(len(photos))]
        for thread in threads:
            thread.start()
        start.wait()
        for _ in range(waiting):
            assert arrived.acquire(timeout=60)
        shutil.rmtree(folder, ignore_errors=True)
        removed.set()
        for thread in threads:
            thread.join()
        assert [type(result) for result in results] == [bytes] * len(photos), results
        assert all(max(decoded(result).size) == edge for result in results)
        # Those that waited wrote into a folder they had to make again.
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
        assert len(os.listdir(folder)) >= waiting
