"""Image recognition and folder listings: is_image and list_dir."""

import os
import pathlib
import pickle
import shutil
import subprocess
import sys
import tempfile
import types
from pathlib import Path

import pytest


def ordered(value):
    """Dicts as lists of items, so that comparisons also check the order of their keys."""
    if isinstance(value, dict):
        return [(key, ordered(item)) for key, item in value.items()]
    if isinstance(value, list):
        return [ordered(item) for item in value]
    return value


def plain_listing(lib, folder, show_hidden=False):
    """The listing written plainly on the host's path class; is_image is looked up per entry."""
    root = Path(folder).expanduser().resolve()
    if not root.is_dir():
        raise FileNotFoundError(str(root))
    folders, files = [], []
    for entry in root.iterdir():
        name = entry.name
        if not show_hidden and name.startswith("."):
            continue
        try:
            status = entry.stat()
        except OSError:
            continue
        row = {"name": name, "path": str(entry), "mtime": int(status.st_mtime), "size": status.st_size}
        if entry.is_dir():
            folders.append({**row, "kind": "dir"})
        elif entry.is_file() and lib.is_image(entry):
            files.append({**row, "kind": "image"})
    folders.sort(key=lambda row: row["name"].lower())
    parent = None if root.parent == root else str(root.parent)
    return {"path": str(root), "parent": parent, "folders": folders, "files": files}


def names(rows):
    return [row["name"] for row in rows]


def as_unprivileged(function):
    """Runs `function()` where permission bits are obeyed: as it is, or, under root, in a forked
    child that has given up root. Returns its result or raises its error."""
    if os.geteuid() != 0:
        return function()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # pragma: no cover - the child
        try:
            os.close(read_end)
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
            try:
                outcome = ("value", function())
            except BaseException as error:  # handed to the parent, which raises it
                outcome = ("error", error)
            with os.fdopen(write_end, "wb") as pipe:
                pickle.dump(outcome, pipe)
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        data = pipe.read()
    os.waitpid(pid, 0)
    kind, value = pickle.loads(data)
    if kind == "error":
        raise value
    return value


@pytest.fixture
def open_folder():
    """A folder that an unprivileged user may reach (pytest's own temporary folders are private)."""
    folder = Path(tempfile.mkdtemp(prefix="listing-"))
    folder.chmod(0o755)
    yield folder
    for path, folders, _ in os.walk(folder):
        for name in folders:
            os.chmod(os.path.join(path, name), 0o755)
    shutil.rmtree(folder)


@pytest.fixture
def gallery(tmp_path):
    """One folder with every kind of entry that the listing tells apart."""
    root = tmp_path / "gallery"
    root.mkdir()
    for name, size in [("IMG_0001.JPG", 11), ("photo.jpeg", 7), ("a..png", 3), (".png", 1), ("photo.", 1),
                       ("README", 2), ("notes.txt", 5), ("archive.tar.gz", 4), (".secret.jpg", 9)]:
        (root / name).write_bytes(b"x" * size)
    for name in ["beta", "Alpha", "alpha2", "img10", "img2", "folder.jpg", ".thumbs"]:
        (root / name).mkdir()
    (root / "beta" / "inside.jpg").write_bytes(b"")
    (root / "link_to_folder").symlink_to(root / "beta")
    (root / "link_to_image.jpg").symlink_to("IMG_0001.JPG")
    (root / "dangling.jpg").symlink_to("missing.jpg")
    (root / "loop.jpg").symlink_to("loop.jpg")
    os.mkfifo(root / "pipe.jpg")
    return root


# ---- is_image ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, expected", [
    ("IMG_0001.JPG", True),
    ("photo.jpeg", True),
    ("scan.TiFf", True),
    ("a..png", True),
    ("/some/folder.d/x.webp", True),
    ("notes.txt", False),
    ("archive.tar.gz", False),
    ("jpg", False),
    (".png", False),
    ("photo.", False),
    ("README", False),
    ("folder.jpg/inner", False),
])
def test_is_image_by_suffix(lib, name, expected):
    result = lib.is_image(Path(name))
    assert result is expected


def test_is_image_asks_only_for_a_suffix_attribute(lib):
    assert lib.is_image(types.SimpleNamespace(suffix=".PNG")) is True
    with pytest.raises(AttributeError):
        lib.is_image("photo.jpg")


def test_is_image_hears_the_current_suffixes(namespace):
    namespace.IMAGE_SUFFIXES.add(".raw")
    namespace.IMAGE_SUFFIXES.discard(".jpg")
    assert namespace.is_image(Path("x.RAW")) is True
    assert namespace.is_image(Path("x.jpg")) is False
    namespace.IMAGE_SUFFIXES = (".txt",)
    assert namespace.is_image(Path("x.TXT")) is True


def test_is_image_lower_cases_beyond_ascii(namespace):
    namespace.IMAGE_SUFFIXES.add(".ßild")
    assert namespace.is_image(Path("x.ẞILD")) is True


# ---- list_dir: the listing ----------------------------------------------------------------------------

def test_listing_of_a_folder(lib, gallery):
    listing = lib.list_dir(str(gallery))
    assert list(listing) == ["path", "parent", "folders", "files"]
    assert listing["path"] == str(gallery) and listing["parent"] == str(gallery.parent)
    assert names(listing["folders"]) == [
        "Alpha", "alpha2", "beta", "folder.jpg", "img10", "img2", "link_to_folder"]
    images = {"IMG_0001.JPG", "photo.jpeg", "a..png", "link_to_image.jpg"}
    assert names(listing["files"]) == [name for name in os.listdir(gallery) if name in images]
    for row in listing["folders"] + listing["files"]:
        assert list(row) == ["name", "path", "mtime", "size", "kind"]
        assert row["path"] == f"{gallery}/{row['name']}"
        status = os.stat(row["path"])
        assert (row["mtime"], row["size"]) == (int(status.st_mtime), status.st_size)
    assert {row["kind"] for row in listing["folders"]} == {"dir"}
    assert {row["kind"] for row in listing["files"]} == {"image"}


def test_links_are_described_by_their_targets_but_keep_their_own_path(lib, gallery):
    listing = lib.list_dir(gallery)
    link = next(row for row in listing["folders"] if row["name"] == "link_to_folder")
    target = os.stat(gallery / "beta")
    assert link["path"] == str(gallery / "link_to_folder")
    assert (link["mtime"], link["size"]) == (int(target.st_mtime), target.st_size)
    image = next(row for row in listing["files"] if row["name"] == "link_to_image.jpg")
    assert image["size"] == 11


def test_hidden_entries_are_listed_only_when_asked(lib, gallery):
    shown = lib.list_dir(str(gallery), True)
    assert ".thumbs" in names(shown["folders"]) and ".secret.jpg" in names(shown["files"])
    assert ".png" not in names(shown["files"])
    hidden = lib.list_dir(str(gallery))
    assert ".thumbs" not in names(hidden["folders"]) and ".secret.jpg" not in names(hidden["files"])


@pytest.mark.parametrize("show_hidden, shown", [
    (False, False), (0, False), ("", False), (None, False), ([], False),
    (True, True), (1, True), ("no", True), ([0], True),
])
def test_show_hidden_is_taken_by_its_truth(lib, gallery, show_hidden, shown):
    assert (".thumbs" in names(lib.list_dir(str(gallery), show_hidden)["folders"])) is shown


def test_show_hidden_is_tested_for_each_entry(lib, tmp_path):
    class Counted:
        calls = 0

        def __bool__(self):
            Counted.calls += 1
            return False

    for name in ["a.jpg", "b", ".c"]:
        (tmp_path / name).write_bytes(b"")
    lib.list_dir(str(tmp_path), Counted())
    assert Counted.calls == 3


def test_a_failing_show_hidden_fails_at_the_first_entry(lib, tmp_path):
    class Broken:
        def __bool__(self):
            raise ValueError("no truth")

    assert lib.list_dir(str(tmp_path), Broken()) == {"path": str(tmp_path), "parent": str(tmp_path.parent),
                                                     "folders": [], "files": []}
    (tmp_path / "a.jpg").write_bytes(b"")
    with pytest.raises(ValueError, match="no truth"):
        lib.list_dir(str(tmp_path), Broken())


def test_folders_sort_by_lower_cased_code_points_and_ties_keep_enumeration_order(lib, tmp_path):
    for name in ["beta", "Alpha", "alpha2", "img10", "img2", "Über", "zeta", "Ab", "aB", "AB"]:
        (tmp_path / name).mkdir()
    folders = names(lib.list_dir(str(tmp_path))["folders"])
    ties = [name for name in os.listdir(tmp_path) if name.lower() == "ab"]
    assert folders == ties + ["Alpha", "alpha2", "beta", "img10", "img2", "zeta", "Über"]


def test_an_empty_folder(lib, tmp_path):
    listing = lib.list_dir(str(tmp_path))
    assert listing["folders"] == [] and listing["files"] == []


def test_the_root_has_no_parent(lib):
    listing = lib.list_dir("/")
    assert listing["path"] == "/" and listing["parent"] is None
    for row in listing["folders"] + listing["files"]:
        assert row["path"] == "/" + row["name"]
    assert names(listing["folders"]) == names(plain_listing(lib, "/")["folders"])


def test_the_folder_is_normalised(lib, tmp_path, home, monkeypatch):
    (home / "Photos").mkdir()
    (tmp_path / "via").symlink_to(home)
    assert lib.list_dir("~")["path"] == str(home.resolve())
    assert lib.list_dir(tmp_path / "via" / "Photos" / "..")["path"] == str(home.resolve())
    monkeypatch.chdir(home / "Photos")
    assert lib.list_dir("")["path"] == str((home / "Photos").resolve())


def test_non_utf8_names_are_decoded_as_the_host_decodes_them(lib, tmp_path):
    raw_root = os.fsencode(tmp_path)
    for raw in [b"caf\xe9.JPG", b"\xff\xfe-folder", "Ünïcode.jpg".encode()]:
        path = raw_root + b"/" + raw
        if raw.endswith(b"folder"):
            os.mkdir(path)
        else:
            open(path, "wb").close()
    listing = lib.list_dir(str(tmp_path))
    assert names(listing["folders"]) == [os.fsdecode(b"\xff\xfe-folder")]
    assert sorted(names(listing["files"])) == sorted([os.fsdecode(b"caf\xe9.JPG"), "Ünïcode.jpg"])
    assert all(os.path.exists(row["path"]) for row in listing["files"])


@pytest.mark.parametrize("mtime_ns", [
    1_700_000_000_999_999_999,  # the host's float sum rounds up to the next second
    1_700_000_000_500_000_000,
    -1_500_000_000,  # before the epoch: truncated toward zero, to -1
    0,
])
def test_mtime_is_the_hosts_truncated_float(lib, tmp_path, mtime_ns):
    (tmp_path / "a.jpg").write_bytes(b"")
    (tmp_path / "d").mkdir()
    for name in ["a.jpg", "d"]:
        os.utime(tmp_path / name, ns=(mtime_ns, mtime_ns))
    listing = lib.list_dir(str(tmp_path))
    expected = int(os.stat(tmp_path / "a.jpg").st_mtime)
    assert [row["mtime"] for row in listing["files"] + listing["folders"]] == [expected, expected]


# ---- list_dir: both ways of reading, against the plain rendering ----------------------------------------

class HostPath(type(pathlib.Path())):
    """A path class of the host's own, which makes the listing ask its objects everything."""


def plain_is_image(path):
    return path.suffix.lower() in {".jpg", ".jpeg", ".png", ".tif", ".tiff"}


@pytest.fixture(params=["native", "host Path", "host is_image"])
def reading(request, namespace):
    if request.param == "host Path":
        namespace.Path = HostPath
    elif request.param == "host is_image":
        namespace.is_image = plain_is_image
    return namespace


@pytest.mark.parametrize("show_hidden", [False, True])
def test_listing_matches_the_plain_rendering(reading, gallery, show_hidden):
    assert ordered(reading.list_dir(str(gallery), show_hidden)) == ordered(
        plain_listing(reading, gallery, show_hidden))


def test_entries_beyond_the_path_limit_are_left_out_as_the_host_leaves_them(reading, tmp_path):
    deep = tmp_path
    while len(os.fsencode(deep)) < 3800:
        deep = deep / ("d" * 200)
    deep.mkdir(parents=True)
    folder = os.open(deep, os.O_RDONLY)
    try:
        for name in ["short.jpg", "x" * 240 + ".jpg"]:
            os.close(os.open(name, os.O_CREAT | os.O_WRONLY, dir_fd=folder))
    finally:
        os.close(folder)
    listing = reading.list_dir(str(deep))
    assert names(listing["files"]) == ["short.jpg"]
    assert ordered(listing) == ordered(plain_listing(reading, deep))


# ---- list_dir: failures -------------------------------------------------------------------------------

@pytest.mark.parametrize("kind", ["missing", "file", "dangling link"])
def test_a_root_that_is_not_a_folder(lib, tmp_path, kind):
    path = tmp_path / "root.jpg"
    if kind == "file":
        path.write_bytes(b"")
    elif kind == "dangling link":
        path.symlink_to(tmp_path / "gone")
    with pytest.raises(FileNotFoundError) as raised:
        lib.list_dir(str(path))
    assert raised.value.args == (str(path.resolve()),)


@pytest.mark.parametrize("folder", [None, 3])
def test_a_folder_that_is_not_a_path(lib, folder):
    with pytest.raises(TypeError):
        lib.list_dir(folder)


def test_an_unreadable_folder_raises_what_the_host_raises(lib, open_folder):
    locked = open_folder / "locked"
    locked.mkdir(mode=0o311)

    def both():
        try:
            list(locked.iterdir())
        except OSError as error:
            host = error
        try:
            lib.list_dir(str(locked))
        except OSError as error:
            return host, error

    host, ours = as_unprivileged(both)
    assert type(ours) is PermissionError is type(host)
    assert (ours.errno, ours.filename, ours.args) == (host.errno, host.filename, host.args)
    assert ours.filename == str(locked)


def test_entries_that_cannot_be_examined_are_left_out(lib, open_folder):
    sealed = open_folder / "sealed"
    sealed.mkdir()
    (sealed / "a.jpg").write_bytes(b"")
    (sealed / "sub").mkdir()
    sealed.chmod(0o444)  # names may be read, but no entry may be examined
    listing = as_unprivileged(lambda: lib.list_dir(str(sealed)))
    assert listing["folders"] == [] and listing["files"] == []


# ---- list_dir: the host's rebinding is heard ------------------------------------------------------------

def test_changed_suffixes_are_heard_on_the_next_call(namespace, gallery):
    namespace.IMAGE_SUFFIXES.add(".txt")
    namespace.IMAGE_SUFFIXES.discard(".jpeg")
    files = names(namespace.list_dir(str(gallery))["files"])
    assert "notes.txt" in files and "photo.jpeg" not in files
    namespace.IMAGE_SUFFIXES = [".gz"]
    assert names(namespace.list_dir(str(gallery))["files"]) == ["archive.tar.gz"]


def test_suffixes_lower_case_beyond_ascii(namespace, tmp_path):
    namespace.IMAGE_SUFFIXES.add(".ßild")
    (tmp_path / "x.ẞILD").write_bytes(b"")
    assert names(namespace.list_dir(str(tmp_path))["files"]) == ["x.ẞILD"]


def test_a_rebound_is_image_is_heard(namespace, gallery):
    namespace.is_image = lambda path: path.suffix == ".txt"
    assert names(namespace.list_dir(str(gallery))["files"]) == ["notes.txt"]


def test_a_rebound_path_class_is_asked(namespace, gallery):
    class Hiding(HostPath):
        # 3.13's is_dir() and is_file() pass follow_symlinks through to stat().
        def stat(self, **options):
            if self.name.startswith("IMG"):
                raise PermissionError(13, "hidden by the host")
            return super().stat(**options)

    namespace.Path = Hiding
    assert "IMG_0001.JPG" not in names(namespace.list_dir(str(gallery))["files"])


def test_is_image_rebound_during_a_listing_is_heard_by_the_entries_after(namespace, tmp_path):
    for number in range(6):
        (tmp_path / f"{number}.jpg").write_bytes(b"")

    class Rebinding:
        """Host code run during the listing: from the fourth entry on, nothing is an image."""

        def __init__(self):
            self.calls = 0

        def __bool__(self):
            self.calls += 1
            if self.calls == 4:
                namespace.is_image = lambda path: False
            return False

    original = namespace.is_image
    expected = plain_listing(namespace, tmp_path, Rebinding())
    namespace.is_image = original
    listing = namespace.list_dir(str(tmp_path), Rebinding())
    assert names(listing["files"]) == names(expected["files"]) == os.listdir(tmp_path)[:3]


# ---- list_dir: large folders, read a batch at a time ------------------------------------------------

@pytest.fixture(scope="module")
def crowded(tmp_path_factory):
    """More entries than one directory read returns, every kind of entry spread among them."""
    root = tmp_path_factory.mktemp("crowded")
    flags = os.O_CREAT | os.O_WRONLY
    for number in range(70_000):
        suffix = (".jpg", ".JPG", ".txt", ".png", "", ".Jpeg")[number % 6]
        name = f".hidden_{number}.jpg" if number % 997 == 0 else f"IMG_{number:06d}{suffix}"
        os.close(os.open(root / name, flags))
        if number % 5000 == 0:
            (root / f"Album {number}").mkdir()
            (root / f"link_{number}.txt").symlink_to(root / name)
            (root / f"dangling_{number}.jpg").symlink_to(root / "missing.jpg")
    return root


@pytest.mark.parametrize("show_hidden", [False, True])
def test_a_folder_of_many_batches_lists_as_the_plain_rendering(lib, crowded, show_hidden):
    listing = lib.list_dir(str(crowded), show_hidden)
    assert ordered(listing) == ordered(plain_listing(lib, crowded, show_hidden))
    images = [name for name in os.listdir(crowded) if lib.is_image(Path(name)) and not name.startswith("link")
              and not name.startswith("dangling") and (show_hidden or not name.startswith("."))]
    assert names(listing["files"]) == images


class Suffix(str):
    """A suffix of the host's own kind: its set membership is the host's business."""


@pytest.mark.parametrize("member", [".txt", Suffix(".txt")])
def test_files_the_suffixes_do_not_name_are_read_again_once_they_do(namespace, gallery, member):
    assert "notes.txt" not in names(namespace.list_dir(str(gallery))["files"])
    namespace.IMAGE_SUFFIXES.add(member)
    assert "notes.txt" in names(namespace.list_dir(str(gallery))["files"])


def test_suffixes_changed_during_a_listing_are_heard_by_the_entries_after(namespace, tmp_path):
    for number in range(6):
        (tmp_path / f"{number}.txt").write_bytes(b"")

    class Adding:
        """Host code run during the listing: from the fourth entry on, text files are images."""

        def __init__(self):
            self.calls = 0

        def __bool__(self):
            self.calls += 1
            if self.calls == 4:
                namespace.IMAGE_SUFFIXES.add(".txt")
            return False

    assert names(namespace.list_dir(str(tmp_path), Adding())["files"]) == os.listdir(tmp_path)[3:]


# ---- list_dir: memory running out ---------------------------------------------------------------------

LISTING_UNDER_LIMITS = """
import os, resource, sys
from tovrel_image_viewer import library

folder, step, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
library.list_dir(folder)  # everything a listing loads is loaded before the limits are set


def in_use():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")


soft, hard = resource.getrlimit(resource.RLIMIT_AS)
for number in range(count):
    resource.setrlimit(resource.RLIMIT_AS, (in_use() + number * step, hard))
    try:
        outcome = len(library.list_dir(folder)["files"])
    except MemoryError:
        outcome = "MemoryError"
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(outcome)
"""


def test_running_out_of_memory_while_listing_raises_memory_error(tmp_path):
    """Address-space limits a little above what the interpreter holds, so that allocations fail at
    every stage of the listing: each either lists the folder or raises MemoryError."""
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the address sanitizer reserves more address space than any limit here")
    folder = tmp_path / "many"
    folder.mkdir()
    for number in range(20_000):
        os.close(os.open(folder / f"{number:05d}{'.jpg' if number % 4 == 0 else '.txt'}", os.O_CREAT))
    child = subprocess.run([sys.executable, "-c", LISTING_UNDER_LIMITS, str(folder), str(128 << 10), "40"],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    outcomes = child.stdout.split()
    assert set(outcomes) == {"MemoryError", "5000"} and outcomes[-1] == "5000"
