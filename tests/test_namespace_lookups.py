"""Every name a function uses is looked up in the module namespace when it is used, and the host's
own operators answer for what it finds there."""

import pathlib

import pytest
from PIL import Image


class Recorder:
    """Stands in for a namespace attribute: hands every use on to the original and counts it."""

    def __init__(self, target):
        self._target = target
        self.uses = 0

    def __call__(self, *args, **kwargs):
        self.uses += 1
        return self._target(*args, **kwargs)

    def __getattr__(self, name):
        self.uses += 1
        return getattr(self._target, name)

    def __contains__(self, item):
        self.uses += 1
        return item in self._target

    def __getitem__(self, key):
        self.uses += 1
        return self._target[key]


@pytest.fixture
def photo(tmp_path, home):
    folder = tmp_path / "photos"
    folder.mkdir()
    exif = Image.Exif()
    exif[274] = 6  # turned, so the display source is always encoded anew
    Image.new("RGB", (40, 30), (200, 10, 10)).save(folder / "a.jpg", exif=exif.tobytes())
    return folder / "a.jpg"


# Each name with a public call that needs it.
USES = {
    "Path": lambda lib, photo: lib.list_dir(str(photo.parent)),
    "is_image": lambda lib, photo: lib.list_dir(str(photo.parent)),
    "IMAGE_SUFFIXES": lambda lib, photo: lib.list_dir(str(photo.parent)),
    "open_oriented": lambda lib, photo: lib.file_info(str(photo)),
    "Image": lambda lib, photo: lib.file_info(str(photo)),
    "ImageOps": lambda lib, photo: lib.file_info(str(photo)),
    "_media_type": lambda lib, photo: lib.display_source(str(photo)),
    "thumb_cache_dir": lambda lib, photo: lib.thumbnail_bytes(str(photo)),
    "hashlib": lambda lib, photo: lib.thumbnail_bytes(str(photo)),
    "BytesIO": lambda lib, photo: lib.display_source(str(photo)),
    "SAVE_FORMATS": lambda lib, photo: lib.convert_files([str(photo)], "png", 80, None, "overwrite", False),
    "_destination": lambda lib, photo: lib.convert_files([str(photo)], "png", 80, None, "overwrite", False),
    "_save_image": lambda lib, photo: lib.convert_files([str(photo)], "png", 80, None, "overwrite", False),
    "_fmt_key": lambda lib, photo: lib.resize_files([str(photo)], "percent", 50, None, None, None, "rename"),
    "shutil": lambda lib, photo: lib.rotate_files([str(photo)], 90, True),
    "datetime": lambda lib, photo: lib.apply_rename_pattern("a.jpg", "[%YYYY]", 1, "f", None),
}


@pytest.mark.parametrize("name", USES)
def test_a_deleted_name_fails_at_its_use(namespace, photo, name):
    delattr(namespace, name)
    with pytest.raises(NameError) as raised:
        USES[name](namespace, photo)
    assert str(raised.value) == f"name '{name}' is not defined"


@pytest.mark.parametrize("name", USES)
def test_a_rebound_name_is_used_on_the_next_call(namespace, photo, name):
    USES[name](namespace, photo)  # a first call, so nothing is made only once
    recorder = Recorder(getattr(namespace, name))
    setattr(namespace, name, recorder)
    USES[name](namespace, photo)
    assert recorder.uses > 0


def test_a_rebound_cache_folder_receives_the_thumbnail(namespace, photo, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    namespace.thumb_cache_dir = lambda: elsewhere
    data = namespace.thumbnail_bytes(str(photo))
    assert [p.read_bytes() for p in elsewhere.iterdir()] == [data]
    # A hit is read from there too, even when that folder is not the module's own.
    (cache_file,) = elsewhere.iterdir()
    cache_file.write_bytes(b"\xff\xd8 planted")
    assert namespace.thumbnail_bytes(str(photo)) == b"\xff\xd8 planted"


class IteratesOnly:
    """A table that answers `in` only through iteration, as the host's operator falls back to."""

    def __init__(self, items):
        self._items = list(items)

    def __iter__(self):
        return iter(self._items)


class Answers:
    """A table whose `__contains__` answers with whatever value it is given."""

    def __init__(self, answer):
        self._answer = answer

    def __contains__(self, item):
        return self._answer


@pytest.mark.parametrize(
    "table, expected",
    [
        (IteratesOnly([".png"]), True),
        (IteratesOnly([".gif"]), False),
        (Answers([1]), True),
        (Answers("yes"), True),
        (Answers(0), False),
        (Answers([]), False),
    ],
)
def test_image_suffixes_are_asked_with_the_hosts_in(namespace, table, expected):
    namespace.IMAGE_SUFFIXES = table
    assert namespace.is_image(pathlib.Path("a.PNG")) is expected


@pytest.mark.parametrize(
    "table, expected",
    [(IteratesOnly(["png"]), "png"), (IteratesOnly(["gif"]), "jpg"), (Answers([1]), "png"), (Answers(()), "jpg")],
)
def test_save_formats_are_asked_with_the_hosts_in(namespace, table, expected):
    namespace.SAVE_FORMATS = table
    assert namespace._fmt_key(".png") == expected


def test_conversion_asks_save_formats_with_the_hosts_in(namespace, photo):
    namespace.SAVE_FORMATS = Answers(None)
    with pytest.raises(ValueError, match="^unsupported format$"):
        namespace.convert_files([str(photo)], "png", 80, None, "overwrite", False)


def test_a_failing_membership_test_passes_through(namespace):
    class Refuses:
        def __contains__(self, item):
            raise LookupError("no answer")

    namespace.IMAGE_SUFFIXES = Refuses()
    with pytest.raises(LookupError, match="^no answer$"):
        namespace.is_image(pathlib.Path("a.png"))


@pytest.fixture
def counted(monkeypatch):
    """Counts the path class's own status reads and resolutions, which the fast paths avoid."""
    counts = {"stat": 0, "resolve": 0}
    for method in counts:
        original = getattr(pathlib.Path, method)

        def counting(self, *args, _original=original, _method=method, **kwargs):
            counts[_method] += 1
            return _original(self, *args, **kwargs)

        monkeypatch.setattr(pathlib.Path, method, counting)
    return counts


def test_the_fast_paths_are_taken_while_the_namespace_holds_its_own_objects(lib, tmp_path, counted):
    # Holds for every build, a Debug build included: the names are compared by their text.
    for index in range(30):
        (tmp_path / f"{index}.jpg").write_bytes(b"")
    (tmp_path / "sub").mkdir()
    listing = lib.list_dir(str(tmp_path))
    assert len(listing["files"]) == 30
    assert counted["resolve"] == 0
    assert counted["stat"] <= 2, "the listing read the entries through the path class"


def test_a_rebound_name_leaves_the_fast_path(namespace, tmp_path, counted):
    for index in range(3):
        (tmp_path / f"{index}.jpg").write_bytes(b"")
    namespace.is_image = Recorder(namespace.is_image)
    assert len(namespace.list_dir(str(tmp_path))["files"]) == 3
    assert counted["stat"] >= 3 * 3
