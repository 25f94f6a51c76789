"""Quarter and half turns written back into the files, with kept originals on request."""

import io
import os
from pathlib import Path

import pytest
from PIL import Image, ImageOps

RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)
KEPT = "OXA originals"


def cornered(size=(400, 300)):
    """Red top-left, green top-right, blue bottom-left, yellow bottom-right."""
    w, h = size
    image = Image.new("RGB", size, (128, 128, 128))
    for colour, (x, y) in [(RED, (0, 0)), (GREEN, (w - 20, 0)), (BLUE, (0, h - 20)),
                           (YELLOW, (w - 20, h - 20))]:
        image.paste(colour, (x, y, x + 20, y + 20))
    return image


def corners(image):
    w, h = image.size
    return [image.getpixel(point) for point in [(5, 5), (w - 5, 5), (5, h - 5), (w - 5, h - 5)]]


@pytest.mark.parametrize("degrees", [45, 0, 360, -180, "90", None])
def test_other_turns_are_refused_before_anything_else(lib, degrees):
    with pytest.raises(ValueError) as raised:
        lib.rotate_files([object()], degrees, True)
    assert str(raised.value) == "degrees must be 90, -90, 180, or 270"


@pytest.mark.parametrize("degrees", [90, -90, 180, 270, 90.0])
def test_accepted_turns_with_nothing_to_turn(lib, degrees):
    assert lib.rotate_files([], degrees, False) == []


# (degrees, stored size, colours at the top-left, top-right, bottom-left and bottom-right corners)
@pytest.mark.parametrize("degrees, size, colours", [
    (90, (300, 400), [BLUE, RED, YELLOW, GREEN]),  # the top row becomes the right-hand column
    (-90, (300, 400), [GREEN, YELLOW, RED, BLUE]),
    (270, (300, 400), [GREEN, YELLOW, RED, BLUE]),
    (180, (400, 300), [YELLOW, BLUE, GREEN, RED]),
])
def test_turns_clockwise(lib, tmp_path, degrees, size, colours):
    path = tmp_path / "a.png"
    cornered().save(path)
    assert lib.rotate_files([str(path)], degrees, False) == [str(path)]
    with Image.open(path) as turned:
        assert turned.size == size
        assert corners(turned.convert("RGB")) == colours
    assert not (tmp_path / KEPT).exists()


def test_minus_ninety_and_two_seventy_write_the_same_file(lib, tmp_path):
    for name in ["a.png", "b.png"]:
        cornered().save(tmp_path / name)
    lib.rotate_files([str(tmp_path / "a.png")], -90, False)
    lib.rotate_files([str(tmp_path / "b.png")], 270, False)
    assert (tmp_path / "a.png").read_bytes() == (tmp_path / "b.png").read_bytes()


def nearest(pixel):
    return min([RED, GREEN, BLUE, YELLOW], key=lambda colour: sum(abs(a - b) for a, b in zip(pixel, colour)))


def test_exif_turned_source_is_turned_from_its_upright_look(lib, tmp_path):
    path = tmp_path / "camera.jpg"
    exif = Image.Exif()
    exif[274] = 6  # stored sideways: shown a quarter turn clockwise, 300 x 400
    cornered().save(path, exif=exif.tobytes(), quality=95)
    lib.rotate_files([str(path)], 90, False)
    with Image.open(path) as turned:
        assert turned.size == (400, 300)
        assert turned.getexif().get(274) is None  # nothing downstream turns it again
        assert [nearest(pixel) for pixel in corners(turned)] == [YELLOW, BLUE, GREEN, RED]


@pytest.mark.parametrize("name, fmt, mode", [
    ("a.jpeg", "JPEG", "RGB"),
    ("b.PNG", "PNG", "RGB"),
    ("c.png", "PNG", "P"),
    ("d.png", "PNG", "RGBA"),
    ("e.tif", "TIFF", "RGB"),
    ("f.gif", "GIF", "P"),
])
def test_written_in_the_format_of_the_suffix(lib, tmp_path, name, fmt, mode):
    path = tmp_path / name
    source = cornered((40, 30)).convert(mode)
    source.save(path, format=fmt)
    with Image.open(path) as stored:
        upright = ImageOps.exif_transpose(stored)
    lib.rotate_files([str(path)], 90, False)
    with Image.open(path) as turned:
        assert (turned.format, turned.mode, turned.size) == (fmt, mode, (30, 40))
    if fmt == "JPEG":
        expected = io.BytesIO()
        upright.rotate(-90, expand=True).save(expected, format="JPEG", quality=90)
        assert path.read_bytes() == expected.getvalue()


def test_tiff_suffix_is_refused_and_ends_the_batch(lib, tmp_path):
    first, refused, last = tmp_path / "a.png", tmp_path / "b.tiff", tmp_path / "c.png"
    for path in (first, refused, last):
        cornered((40, 30)).save(path)
    before = {path: path.read_bytes() for path in (first, refused, last)}
    with pytest.raises(KeyError) as raised:
        lib.rotate_files([str(first), str(refused), str(last)], 180, True)
    assert raised.value.args == ("tiff",)
    assert first.read_bytes() != before[first]  # earlier work stays
    assert refused.read_bytes() == before[refused] and last.read_bytes() == before[last]
    # the copy of the refused file was made before the write was refused
    assert sorted(p.name for p in (tmp_path / KEPT).iterdir()) == ["a.png", "b.tiff"]


def test_three_turns_keep_three_originals(lib, tmp_path):
    path = tmp_path / "a.jpg"
    cornered((40, 30)).save(path)
    states = []
    for turn in range(3):
        moment = 1_600_000_000 + turn * 1000
        os.utime(path, (moment, moment))
        states.append((path.read_bytes(), moment))
        assert lib.rotate_files([str(path)], 90, True) == [str(path)]
    kept = tmp_path / KEPT
    assert sorted(p.name for p in kept.iterdir()) == ["a.jpg", "a_1.jpg", "a_2.jpg"]
    for name, (content, moment) in zip(["a.jpg", "a_1.jpg", "a_2.jpg"], states):
        assert (kept / name).read_bytes() == content
        assert (kept / name).stat().st_mtime == moment


def test_batch_walk(lib, tmp_path, monkeypatch):
    picture = tmp_path / "a.png"
    cornered((40, 30)).save(picture)
    (tmp_path / "notes.txt").write_text("not an image")
    (tmp_path / "folder.png").mkdir()
    link = tmp_path / "link.png"
    link.symlink_to(picture)
    monkeypatch.chdir(tmp_path)
    paths = [str(tmp_path / "missing.png"), "notes.txt", str(tmp_path / "folder.png"), "a.png", str(link)]
    # listed twice (once through the link) and turned twice; names as normalised
    assert lib.rotate_files(paths, 90, True) == [str(picture), str(picture)]
    with Image.open(picture) as turned:
        assert turned.size == (40, 30)
    assert sorted(p.name for p in (tmp_path / KEPT).iterdir()) == ["a.png", "a_1.png"]


class Text(str):
    pass


@pytest.mark.parametrize("bad, error, message", [
    (Path("x.png"), TypeError, "Expected str, got PosixPath"),
    (Text("x.png"), TypeError, "Expected str, got Text"),
    (None, TypeError, None),
])
def test_element_check_comes_when_the_loop_reaches_it(lib, tmp_path, bad, error, message):
    first = tmp_path / "a.png"
    cornered((40, 30)).save(first)
    with pytest.raises(error) as raised:
        lib.rotate_files([str(first), bad, str(first)], 180, False)
    if message:
        assert str(raised.value) == message
    with Image.open(first) as turned:
        assert corners(turned.convert("RGB"))[0] == YELLOW  # turned exactly once


def test_kept_folder_name_taken_by_a_file(lib, tmp_path):
    path = tmp_path / "a.png"
    cornered((40, 30)).save(path)
    before = path.read_bytes()
    (tmp_path / KEPT).write_text("in the way")
    with pytest.raises(FileExistsError):
        lib.rotate_files([str(path)], 90, True)
    assert path.read_bytes() == before


def test_undecodable_file_leaves_no_copy(lib, tmp_path):
    path = tmp_path / "broken.png"
    path.write_text("not really a png")
    with pytest.raises(OSError):
        lib.rotate_files([str(path)], 90, True)
    assert not (tmp_path / KEPT).exists()


def test_animated_gif_is_written_back_as_its_first_frame(lib, tmp_path):
    path = tmp_path / "anim.gif"
    frames = [Image.new("P", (20, 10), index) for index in (1, 2, 3)]
    frames[0].save(path, save_all=True, append_images=frames[1:])
    lib.rotate_files([str(path)], 90, False)
    with Image.open(path) as turned:
        assert (turned.size, getattr(turned, "n_frames", 1)) == ((10, 20), 1)
