"""The information panel's record comes with the picture: read from the header the picture is
decoded from, equal to the module's file_info, so that a key changes the screen once."""

import time
from fractions import Fraction

import pytest
from PIL import Image, TiffImagePlugin

import format_samples
from viewer_helpers import photo, settle
from viewer_app.media import formats
from viewer_app.media.picture import decode_for_view


def camera_jpeg(path, orientation):
    exif = Image.Exif()
    exif[271], exif[272], exif[306], exif[274] = "Tovrel", "One", "2024:03:05 10:00:00", orientation
    sub = exif.get_ifd(0x8769)
    sub[33434] = TiffImagePlugin.IFDRational(Fraction(1, 125))
    sub[34855], sub[37386] = 200, TiffImagePlugin.IFDRational(50)
    Image.new("RGB", (300, 200), (90, 120, 30)).save(path, exif=exif.tobytes(), quality=90)


MAKERS = {
    "camera, upright": lambda path: camera_jpeg(path, 1),
    "camera, turned": lambda path: camera_jpeg(path, 6),
    "plain": lambda path: photo(path, (10, 20, 30), size=(64, 48)),
    "png": lambda path: Image.new("RGBA", (30, 40)).save(path),
    "heic": lambda path: format_samples.heic(path),
    "raw": lambda path: format_samples.dng(path, flip=6),
}
SUFFIXES = {"png": ".png", "heic": ".heic", "raw": ".dng"}


@pytest.mark.parametrize("kind", MAKERS)
def test_the_record_read_with_the_picture_is_the_modules(tmp_path, lib, kind):
    if kind in ("heic", "raw"):
        problems = formats.register(lib)
        if any(kind.upper() in problem or "HEIC" in problem and kind == "heic" for problem in problems):
            pytest.skip(f"its reader is not installed: {problems}")
    path = tmp_path / f"p{SUFFIXES.get(kind, '.jpg')}"
    MAKERS[kind](path)
    opened = decode_for_view(str(path), (200, 200))
    assert opened.problem is None and opened.info == lib.file_info(str(path))


def screen_changes(controller, timeout=30):
    """For each pump that changed the picture or its panel until the controller is idle: whether
    the picture then on show had its information."""
    seen, deadline = [], time.monotonic() + timeout
    while time.monotonic() < deadline:
        if controller.pump() & {"opened", "info"}:
            seen.append(controller.opened is not None and controller.opened.info is not None)
        if controller.idle():
            return seen
        time.sleep(0.005)
    raise AssertionError("the controller did not settle")


def test_a_key_shows_the_picture_and_its_information_at_once(controller, photos, lib, monkeypatch):
    asked = []
    monkeypatch.setattr(lib, "file_info", lambda path: asked.append(path) or {})
    controller.open_folder(str(photos))
    settle(controller)
    for key in (controller.open_current, lambda: controller.move(1), lambda: controller.move(1),
                lambda: controller.move(-1)):
        key()
        assert screen_changes(controller) == [True]  # once, the picture with its text
        assert controller.opened.info["path"] == controller.model.current_path()
    assert asked == []  # the module never decoded the pictures a second time


def test_a_picture_that_cannot_be_decoded_still_asks_the_module_why(controller, photos):
    (photos / "broken.jpg").write_bytes(b"\xff\xd8 not a picture")
    controller.open_folder(str(photos))
    controller.jump(controller.model.index_of(str(photos / "broken.jpg")))
    controller.open_current()
    settle(controller)
    assert controller.opened is None and "broken.jpg" in controller.status
