"""Undo of Rotate: a JPEG turned by its orientation tag gets back the very bytes it had; what was
re-encoded, or changed since the turn, is left as it is and said to be."""

import pytest
from PIL import Image

from viewer_helpers import settle


def jpeg(path, exif_tags, colour=(200, 40, 40)):
    exif = Image.Exif()
    for tag, value in exif_tags.items():
        exif[tag] = value
    Image.new("RGB", (48, 32), colour).save(path, exif=exif.tobytes(), quality=90)
    return path


ORIENTATION, MAKE = 0x0112, 0x010F


def rotate_folder(controller, folder, pixels=False, keep=True):
    """Every photo of folder turned 90° as the window's Rotate does, once the folder is listed."""
    controller.open_folder(str(folder))
    settle(controller)
    controller.select_all()
    controller.rotate(90, keep, pixels)
    settle(controller)


@pytest.mark.parametrize("tags", [
    {ORIENTATION: 1, MAKE: "Camera"},  # two bytes change in place
    {ORIENTATION: 8},
    {MAKE: "Camera"},  # no orientation entry: the turn adds one, and the undo takes it away again
], ids=["upright", "turned-already", "no-orientation-entry"])
def test_a_turn_by_the_tag_is_undone_to_the_same_bytes(controller, tmp_path, tags):
    photo = jpeg(tmp_path / "a.jpg", tags)
    before = photo.read_bytes()
    rotate_folder(controller, tmp_path)
    assert photo.read_bytes() != before
    assert controller.undo_label() == "Undo rotate 90°"
    controller.undo()
    settle(controller)
    assert controller.status == "Undo rotate: 1 file turned back"
    assert photo.read_bytes() == before


def test_only_the_photos_turned_by_their_tag_are_turned_back(controller, tmp_path):
    turned = jpeg(tmp_path / "a.jpg", {ORIENTATION: 1})
    png = tmp_path / "b.png"
    Image.new("RGB", (48, 32), (10, 200, 10)).save(png)
    before = turned.read_bytes()
    rotate_folder(controller, tmp_path, keep=False)
    with Image.open(png) as turned_png:
        assert turned_png.size == (32, 48)
    controller.undo()
    settle(controller)
    assert turned.read_bytes() == before
    with Image.open(png) as still_turned:
        assert still_turned.size == (32, 48)  # re-encoded: nothing to give back


def test_a_photo_changed_since_its_turn_is_left_as_it_is(controller, tmp_path):
    photo = jpeg(tmp_path / "a.jpg", {ORIENTATION: 1})
    rotate_folder(controller, tmp_path)
    edited = jpeg(tmp_path / "a.jpg", {ORIENTATION: 1}, colour=(0, 0, 255)).read_bytes()  # saved over by an editor
    controller.undo()
    settle(controller)
    assert photo.read_bytes() == edited
    assert controller.status == "Undo rotate: 0 files turned back, 1 skipped"
    [(path, problem)] = controller.last_batch.skipped
    assert path == str(photo) and "it has changed since it was turned" in problem.text


def test_a_turn_by_the_pixels_cannot_be_undone(controller, tmp_path):
    photo = jpeg(tmp_path / "a.jpg", {ORIENTATION: 1})
    rotate_folder(controller, tmp_path, pixels=True, keep=False)
    turned = photo.read_bytes()
    controller.undo()
    assert controller.status == "Nothing to undo: Rotate 90° cannot be undone"
    assert photo.read_bytes() == turned
