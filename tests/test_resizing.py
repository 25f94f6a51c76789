"""Resampled copies sized by the six rules, and the batch walk that every edit shares."""

import gc
import io
import math
import weakref
from pathlib import Path

import pytest
from PIL import Image


def png(path, size, mode="RGB"):
    Image.linear_gradient("L").resize(size).convert(mode).save(path)
    return path


def resize(lib, path, basis, value=None, width=None, height=None, folder=None, on_conflict="rename"):
    return lib.resize_files([str(path)], basis, value, width, height, folder, on_conflict)


# (basis, value, width, height, source size, output size)
@pytest.mark.parametrize("basis, value, width, height, size, expected", [
    ("percent", 50, None, None, (5, 3), (2, 2)),  # 2.5 and 1.5 both go to the even neighbour
    ("percent", 50, None, None, (7, 9), (4, 4)),  # 3.5 up, 4.5 down
    ("percent", 10, None, None, (4, 4), (1, 1)),  # 0.4 rounds to 0, raised to 1
    ("percent", 0, None, None, (30, 20), (1, 1)),
    ("percent", -20.0, None, None, (30, 20), (1, 1)),
    ("percent", 250, None, None, (100, 40), (250, 100)),
    ("long", 80, None, None, (400, 300), (80, 60)),
    ("long", 80, None, None, (300, 400), (60, 80)),
    ("short", 60, None, None, (400, 300), (80, 60)),
    ("short", 12, None, None, (30, 30), (12, 12)),
    ("width", 100, None, None, (400, 300), (100, 75)),
    ("width", 2.5, None, None, (10, 10), (2, 2)),  # the named side is rounded from the value itself
    ("height", 100, None, None, (300, 400), (75, 100)),
    ("resolution", None, 64, 48, (10, 30), (64, 48)),
    ("resolution", "not used", None, 5, (10, 30), (1, 5)),
    ("resolution", None, 64.9, 0, (10, 30), (64, 1)),
    ("resolution", None, "12", True, (10, 30), (12, 1)),
])
def test_size_rules(lib, tmp_path, basis, value, width, height, size, expected):
    source = png(tmp_path / "a.png", size)
    written = resize(lib, source, basis, value, width, height, str(tmp_path / "out"))
    assert written == [str(tmp_path / "out" / "a.png")]
    with Image.open(written[0]) as output:
        assert output.size == expected


def test_resampled_with_lanczos(lib, tmp_path):
    source = png(tmp_path / "a.png", (37, 23), "RGBA")
    resize(lib, source, "percent", 160, folder=str(tmp_path / "out"))
    expected = io.BytesIO()
    with Image.open(source) as image:
        image.resize((59, 37), Image.Resampling.LANCZOS).save(expected, format="PNG")
    assert (tmp_path / "out" / "a.png").read_bytes() == expected.getvalue()


def test_same_size_is_still_resampled_and_replaces_the_source(lib, tmp_path):
    source = tmp_path / "a.jpg"
    Image.linear_gradient("L").convert("RGB").save(source, quality=50)
    before = source.read_bytes()
    assert resize(lib, source, "percent", 100, on_conflict="skip") == [str(source)]
    with Image.open(source) as output:
        assert output.size == (256, 256)
    assert source.read_bytes() != before


def test_measured_upright(lib, tmp_path):
    source = tmp_path / "camera.jpg"
    exif = Image.Exif()
    exif[274] = 8  # shown a quarter turn counter-clockwise: 30 x 60 upright
    image = Image.new("RGB", (60, 30), (0, 0, 255))
    image.paste((255, 0, 0), (0, 0, 30, 30))  # red left half of the stored raster
    image.save(source, exif=exif.tobytes(), quality=95)
    resize(lib, source, "width", 10, folder=str(tmp_path / "out"))
    with Image.open(tmp_path / "out" / "camera.jpg") as output:
        assert output.size == (10, 20)
        assert output.getexif().get(274) is None
        red, blue = output.getpixel((5, 17)), output.getpixel((5, 2))
    assert red[0] > 200 > red[2] and blue[2] > 200 > blue[0]  # the stored left half is now at the bottom


@pytest.mark.parametrize("name, fmt", [("a.jpeg", "JPEG"), ("b.png", "PNG"), ("c.ico", "JPEG"),
                                       ("d.TIFF", "TIFF"), ("e.bmp", "BMP")])
def test_output_keeps_the_suffix_and_takes_its_format_key(lib, tmp_path, name, fmt):
    source = tmp_path / name
    Image.new("RGB", (16, 16), (10, 200, 30)).save(source, format={"c.ico": "ICO"}.get(name))
    assert resize(lib, source, "percent", 50, folder=str(tmp_path / "out")) == [str(tmp_path / "out" / name)]
    with Image.open(tmp_path / "out" / name) as output:
        assert (output.format, output.size) == (fmt, (8, 8))


@pytest.mark.parametrize("basis", ["Percent", " percent", "", None, 5])
def test_unknown_basis_only_once_an_image_is_opened(lib, tmp_path, basis):
    (tmp_path / "notes.txt").write_text("not an image")
    paths = [str(tmp_path / "missing.png"), str(tmp_path / "notes.txt")]
    assert lib.resize_files([], basis, 50, None, None, None, "skip") == []
    assert lib.resize_files(paths, basis, 50, None, None, str(tmp_path / "out"), "skip") == []
    png(tmp_path / "a.png", (8, 8))
    with pytest.raises(ValueError) as raised:
        lib.resize_files(paths + [str(tmp_path / "a.png")], basis, 50, None, None, str(tmp_path / "out"),
                         "skip")
    assert str(raised.value) == "unknown basis"
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("basis, value, width, error", [
    ("percent", "half", None, ValueError),
    ("long", None, None, TypeError),
    ("width", math.inf, None, OverflowError),
    ("height", math.nan, None, ValueError),
    ("resolution", None, "wide", ValueError),
])
def test_conversion_errors_are_the_hosts(lib, tmp_path, basis, value, width, error):
    source = png(tmp_path / "a.png", (8, 8))
    with pytest.raises(error):
        resize(lib, source, basis, value, width, 4, str(tmp_path / "out"))
    assert not (tmp_path / "out").exists()


def test_batch_walk_skips_quietly_and_stops_at_a_refusal(lib, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    first, second, third = (png(tmp_path / name, (8, 8)) for name in ("a.png", "b.png", "c.png"))
    (tmp_path / "folder.png").mkdir()
    (out / "b.png").write_bytes(b"already there")
    link = tmp_path / "elsewhere" / "link.png"
    link.parent.mkdir()
    link.symlink_to(first)
    paths = [str(tmp_path / "missing.png"), str(tmp_path / "folder.png"), str(link)]
    # a link is followed: the picture it points to is the source, so it is resized in place
    assert lib.resize_files(paths, "percent", 50, None, None, None, "rename") == [str(first)]
    with Image.open(first) as output:
        assert output.size == (4, 4)
    assert link.is_symlink()
    with pytest.raises(FileExistsError) as raised:
        lib.resize_files([str(first), str(second), str(third)], "percent", 50, None, None, str(out), "skip")
    assert raised.value.args == (str(out / "b.png"),)
    assert sorted(p.name for p in out.iterdir()) == ["a.png", "b.png"]
    assert (out / "b.png").read_bytes() == b"already there"


class Text(str):
    pass


@pytest.mark.parametrize("bad, message", [(Path("x.png"), "Expected str, got PosixPath"),
                                          (Text("x.png"), "Expected str, got Text"), (None, None)])
def test_element_check_comes_when_the_loop_reaches_it(lib, tmp_path, bad, message):
    first = png(tmp_path / "a.png", (8, 8))
    out = tmp_path / "out"
    with pytest.raises(TypeError) as raised:
        lib.resize_files([str(first), bad], "percent", 50, None, None, str(out), "rename")
    if message:
        assert str(raised.value) == message
    assert [p.name for p in out.iterdir()] == ["a.png"]


# --- every batch edit releases each picture before it opens the next ---

BATCHES = {
    "rotate": lambda lib, paths, out: lib.rotate_files(paths, 90, True),
    "resize": lambda lib, paths, out: lib.resize_files(paths, "percent", 50, None, None, out, "skip"),
    "convert": lambda lib, paths, out: lib.convert_files(paths, "png", 90, out, "skip", False),
}


@pytest.fixture
def opened(namespace):
    """Every picture the edits open, held only weakly, checked dead whenever the next one is opened."""
    real = namespace.open_oriented
    pictures = []

    def open_oriented(path):
        gc.collect()
        assert all(ref() is None for ref in pictures), "a picture outlived its file"
        picture = real(path)
        pictures.append(weakref.ref(picture))
        return picture

    namespace.open_oriented = open_oriented
    return pictures


@pytest.mark.parametrize("batch", BATCHES.values(), ids=BATCHES.keys())
def test_each_picture_is_released_before_the_next_is_opened(namespace, opened, tmp_path, batch):
    paths = [str(png(tmp_path / f"{n}.png", (16, 12))) for n in range(4)]
    out = tmp_path / "out"
    out.mkdir()
    assert len(batch(namespace, paths, str(out))) == 4
    gc.collect()
    assert len(opened) == 4 and all(ref() is None for ref in opened)


@pytest.mark.parametrize("batch", BATCHES.values(), ids=BATCHES.keys())
def test_the_picture_is_released_when_its_work_fails(namespace, opened, tmp_path, batch):
    source = png(tmp_path / "a.png", (16, 12))
    namespace._save_image = lambda *args: 1 / 0
    with pytest.raises(ZeroDivisionError):
        batch(namespace, [str(source)], str(tmp_path / "out"))
    gc.collect()
    assert len(opened) == 1 and opened[0]() is None
