"""Upright opening, media types and the display source."""

import io
import os
import weakref

import pytest
from PIL import Image, UnidentifiedImageError

RED, GREEN, BLUE, YELLOW = (220, 30, 30), (30, 200, 30), (30, 30, 220), (230, 220, 30)
NAMES = {RED: "red", GREEN: "green", BLUE: "blue", YELLOW: "yellow"}

# Where the stored corners (top-left red, top-right green, bottom-left blue, bottom-right yellow)
# must be seen once the picture stands upright: top-left, top-right, bottom-left, bottom-right.
UPRIGHT_CORNERS = {
    1: ("red", "green", "blue", "yellow"),
    3: ("yellow", "blue", "green", "red"),
    6: ("blue", "red", "yellow", "green"),
    8: ("green", "yellow", "red", "blue"),
}


def quadrants(mode="RGB", size=(40, 30)):
    width, height = size
    picture = Image.new("RGB", size)
    picture.paste(RED, (0, 0, width // 2, height // 2))
    picture.paste(GREEN, (width // 2, 0, width, height // 2))
    picture.paste(BLUE, (0, height // 2, width // 2, height))
    picture.paste(YELLOW, (width // 2, height // 2, width, height))
    return picture.convert(mode)


def save(picture, path, orientation=None, **options):
    if orientation is not None:
        exif = Image.Exif()
        exif[274] = orientation
        options["exif"] = exif.tobytes()
    picture.save(path, **options)
    return path


def corners(picture):
    """The names of the four corner colours, read a few pixels in so that JPEG edges do not matter."""
    picture = picture.convert("RGB")
    width, height = picture.size
    seen = []
    for xy in [(3, 3), (width - 4, 3), (3, height - 4), (width - 4, height - 4)]:
        pixel = picture.getpixel(xy)
        nearest = min(NAMES, key=lambda colour: sum((a - b) ** 2 for a, b in zip(colour, pixel)))
        seen.append(NAMES[nearest])
    return tuple(seen)


def open_descriptors(path):
    """How many of this process's file descriptors are open on `path`."""
    fds = "/proc/self/fd"
    return sum(1 for fd in os.listdir(fds) if os.path.realpath(os.path.join(fds, fd)) == str(path))


@pytest.fixture
def animated_gif(tmp_path):
    frames = [Image.new("P", (20, 16), index) for index in (1, 2, 3)]
    for frame, colour in zip(frames, [RED, GREEN, BLUE]):
        frame.putpalette([0, 0, 0, *RED, *GREEN, *BLUE] + [0] * (256 - 4) * 3)
    path = tmp_path / "moving.gif"
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=50)
    return path


# ---- open_oriented -------------------------------------------------------------------------------


@pytest.mark.parametrize("orientation", [1, 3, 6, 8])
def test_open_oriented_stands_the_picture_upright(lib, tmp_path, orientation):
    path = save(quadrants(), tmp_path / "photo.jpg", orientation, quality=95)
    with lib.open_oriented(path) as picture:
        assert picture.size == ((30, 40) if orientation in (6, 8) else (40, 30))
        assert corners(picture) == UPRIGHT_CORNERS[orientation]
        assert picture.format is None
        assert picture.getexif().get(274) == (1 if orientation == 1 else None)


@pytest.mark.parametrize("orientation", [None, 0, 1, 9])
def test_open_oriented_leaves_other_orientations_as_stored(lib, tmp_path, orientation):
    path = save(quadrants(), tmp_path / "photo.png", orientation)
    with Image.open(path) as stored:
        stored.load()
        with lib.open_oriented(str(path)) as picture:
            assert picture is not stored
            assert picture.tobytes() == stored.tobytes()
            assert picture.getexif().get(274) == orientation


def test_open_oriented_keeps_other_exif_entries_when_turning(lib, tmp_path):
    exif = Image.Exif()
    exif[274], exif[271] = 6, "Maker"
    path = tmp_path / "photo.jpg"
    quadrants().save(path, exif=exif.tobytes())
    with lib.open_oriented(path) as picture:
        assert dict(picture.getexif()) == {271: "Maker"}
        reread = Image.Exif()
        reread.load(picture.info["exif"])
        assert dict(reread) == {271: "Maker"}


@pytest.mark.parametrize(
    "mode, name",
    [("P", "palette.png"), ("P", "palette.gif"), ("L", "grey.png"), ("LA", "grey_alpha.png"),
     ("RGBA", "alpha.png"), ("RGB", "plain.tif")],
)
def test_open_oriented_keeps_the_decoded_mode(lib, tmp_path, mode, name):
    path = tmp_path / name
    quadrants(mode).save(path)
    with lib.open_oriented(path) as picture:
        assert picture.mode == mode
        assert picture.size == (40, 30)


def test_open_oriented_decodes_by_content_not_suffix(lib, tmp_path):
    path = tmp_path / "really_a_png.jpg"
    quadrants().save(path, format="PNG")
    with lib.open_oriented(path) as picture:
        assert corners(picture) == UPRIGHT_CORNERS[1]


# The picture that read a GIF keeps its file open for the later frames: released, not closed, it
# lets go of the file with the host's ResourceWarning.
@pytest.mark.filterwarnings("ignore::ResourceWarning")
def test_open_oriented_gives_the_first_frame_and_lets_go_of_the_file(lib, animated_gif):
    with lib.open_oriented(animated_gif) as picture:
        assert picture.convert("RGB").getpixel((0, 0)) == RED
        assert getattr(picture, "n_frames", 1) == 1
        assert open_descriptors(animated_gif) == 0


def test_open_oriented_drops_the_picture_that_read_the_file(namespace, tmp_path):
    path = save(quadrants(), tmp_path / "photo.jpg", 6)
    opened = []

    class Recording:
        def open(self, target):
            picture = Image.open(target)
            opened.append(weakref.ref(picture))
            return picture

    namespace.Image = Recording()
    with namespace.open_oriented(path) as picture:
        assert picture.size == (30, 40)
        assert opened and opened[0]() is None


@pytest.mark.parametrize(
    "content, error",
    [(None, FileNotFoundError), (b"just some text\n", UnidentifiedImageError), (b"", UnidentifiedImageError)],
)
def test_open_oriented_lets_the_open_fail(lib, tmp_path, content, error):
    path = tmp_path / "broken.png"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(error):
        lib.open_oriented(path)


@pytest.mark.filterwarnings("ignore::ResourceWarning")
def test_open_oriented_fails_on_truncated_pixels(lib, tmp_path):
    path = save(quadrants(size=(400, 300)), tmp_path / "cut.jpg", 1)
    path.write_bytes(path.read_bytes()[:-600])
    with pytest.raises(OSError, match="truncated"):
        lib.open_oriented(path)


# ---- _media_type ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "suffix, media",
    [(".jpg", "image/jpeg"), (".jpeg", "image/jpeg"), (".jpe", "image/jpeg"), (".jfif", "image/jpeg"),
     (".png", "image/png"), (".webp", "image/webp"), (".gif", "image/gif"), (".bmp", "image/bmp"),
     (".JPG", "application/octet-stream"), (".tiff", "application/octet-stream"),
     (".avif", "application/octet-stream"), ("", "application/octet-stream"),
     (7, "application/octet-stream")],
)
def test_media_type(lib, suffix, media):
    assert lib._media_type(suffix) == media


def test_media_type_refuses_an_unhashable_suffix(lib):
    with pytest.raises(TypeError, match="unhashable"):
        lib._media_type([".jpg"])


# ---- display_source ------------------------------------------------------------------------------


@pytest.fixture
def no_decoding(namespace):
    """Makes any decode fail loudly, to show that a file went out as itself."""

    def refuse(path):
        raise AssertionError(f"decoded {path}")

    namespace.open_oriented = refuse
    return namespace


@pytest.mark.parametrize(
    "name, orientation, media",
    [("photo.jpg", None, "image/jpeg"), ("photo.jpg", 1, "image/jpeg"), ("photo.jpg", 0, "image/jpeg"),
     ("PHOTO.JPG", 1, "image/jpeg"), ("photo.jfif", None, "image/jpeg"), ("alpha.png", None, "image/png"),
     ("photo.webp", 1, "image/webp"), ("photo.bmp", None, "image/bmp")],
)
def test_display_source_hands_over_an_upright_file(no_decoding, tmp_path, name, orientation, media):
    mode = "RGBA" if name.endswith(".png") else "RGB"
    path = save(quadrants(mode), tmp_path / name, orientation)
    source, media_type = no_decoding.display_source(str(path))
    assert type(source) is type(no_decoding.Path(path)) and source == path
    assert media_type == media


def test_display_source_reads_no_pixels_of_an_upright_file(lib, tmp_path):
    # The pixel data is cut short: decoding it would fail, reading the header does not.
    path = save(quadrants(size=(400, 300)), tmp_path / "cut.jpg", 1)
    path.write_bytes(path.read_bytes()[:-600])
    assert lib.display_source(path) == (path, "image/jpeg")


def test_display_source_hands_over_an_animated_gif_whole(no_decoding, animated_gif):
    assert no_decoding.display_source(str(animated_gif)) == (animated_gif, "image/gif")


@pytest.mark.parametrize("orientation", [3, 6, 8])
def test_display_source_turns_and_re_encodes_the_others(lib, tmp_path, orientation):
    path = save(quadrants(), tmp_path / "photo.jpg", orientation, quality=95)
    source, media = lib.display_source(str(path))
    assert media == "image/jpeg"
    with Image.open(io.BytesIO(source)) as jpeg:
        assert jpeg.format == "JPEG" and jpeg.mode == "RGB"
        assert jpeg.size == ((30, 40) if orientation in (6, 8) else (40, 30))
        assert corners(jpeg) == UPRIGHT_CORNERS[orientation]
        assert not jpeg.getexif()  # nothing downstream turns it again


def test_display_source_drops_alpha_when_it_re_encodes(lib, tmp_path):
    picture = quadrants("RGBA")
    picture.putalpha(40)
    path = save(picture, tmp_path / "alpha.png", 3)
    source, media = lib.display_source(path)
    with Image.open(io.BytesIO(source)) as jpeg:
        assert (jpeg.mode, media) == ("RGB", "image/jpeg")
        assert corners(jpeg) == UPRIGHT_CORNERS[3]  # alpha dropped, not composited onto a background


@pytest.mark.parametrize("name, orientation", [("scan.tif", None), ("scan.tiff", 1), ("scan.TIF", 6)])
def test_display_source_re_encodes_formats_the_surface_cannot_read(lib, tmp_path, name, orientation):
    path = save(quadrants(), tmp_path / name, orientation)
    source, media = lib.display_source(path)
    assert media == "image/jpeg"
    with Image.open(io.BytesIO(source)) as jpeg:
        assert corners(jpeg) == UPRIGHT_CORNERS[orientation or 1]


def test_display_source_answers_with_the_normalised_path(lib, tmp_path, home):
    real = save(quadrants(), home / "real.jpg")
    (tmp_path / "link.jpg").symlink_to(real)
    assert lib.display_source(tmp_path / "link.jpg") == (real, "image/jpeg")
    assert lib.display_source("~/real.jpg") == (real, "image/jpeg")


@pytest.mark.parametrize("name", ["folder.jpg", "missing.jpg", "notes.txt"])
def test_display_source_refuses_what_is_not_an_image_file(no_decoding, tmp_path, name):
    (tmp_path / "folder.jpg").mkdir()
    (tmp_path / "notes.txt").write_text("hello")
    (tmp_path / "sub").mkdir()
    with pytest.raises(FileNotFoundError) as raised:
        no_decoding.display_source(f"{tmp_path}/sub/../{name}")
    assert raised.value.args == (str(tmp_path / name),)


@pytest.mark.parametrize("name", ["notes.png", "notes.tif"])
def test_display_source_lets_an_unreadable_image_fail(lib, tmp_path, name):
    (tmp_path / name).write_text("not a picture")
    with pytest.raises(UnidentifiedImageError):
        lib.display_source(tmp_path / name)


def test_display_source_asks_the_namespace(namespace, tmp_path):
    path = save(quadrants(), tmp_path / "photo.jpg")
    namespace._media_type = lambda suffix: "application/octet-stream"
    source, media = namespace.display_source(path)
    assert isinstance(source, bytes) and media == "image/jpeg"
    namespace.is_image = lambda path: False
    with pytest.raises(FileNotFoundError):
        namespace.display_source(path)


# ---- every caller of open_oriented leaves the picture's context ----------------------------------


class Tracked:
    """A picture whose every method fails, recording how its context was left."""

    def __init__(self, log):
        self.log = log
        self.size, self.mode = (10, 10), "RGB"

    def __enter__(self):
        self.log.append("enter")
        return self

    def __exit__(self, kind, value, traceback):
        self.log.append(("exit", kind))
        return True  # a suppressing __exit__ must not swallow the error

    def __getattr__(self, name):
        raise RuntimeError(f"no {name}")


@pytest.mark.parametrize(
    "call",
    [lambda lib, path: lib.display_source(path), lambda lib, path: lib.thumbnail_bytes(path),
     lambda lib, path: lib.file_info(path)],
    ids=["display_source", "thumbnail_bytes", "file_info"],
)
def test_a_failure_leaves_the_picture_context(namespace, home, tmp_path, call):
    path = save(quadrants(), tmp_path / "scan.tif")
    log = []
    namespace.open_oriented = lambda target: Tracked(log)
    with pytest.raises(RuntimeError, match="no "):
        call(namespace, path)
    assert log == ["enter", ("exit", RuntimeError)]
