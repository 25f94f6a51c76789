"""Values at the edges of the native shortcuts: whatever takes the shortcut answers as the host's own
operators would, and everything else still goes the host's way."""

import os
from decimal import Decimal
from fractions import Fraction

import pytest
from PIL import Image


class Always(int):
    def __eq__(self, other):
        return True

    __hash__ = int.__hash__


class Never(int):
    def __eq__(self, other):
        return False

    __hash__ = int.__hash__


class Refuses:
    def __eq__(self, other):
        raise RuntimeError("no comparison")


@pytest.mark.parametrize("degrees", [90, -90, 180, 270, 90.0, Decimal(180), Fraction(-90), Always(45)])
def test_turns_the_membership_test_accepts(lib, degrees):
    assert lib.rotate_files([], degrees, False) == []


@pytest.mark.parametrize("degrees", [True, 1, 2**70 + 90, -(2**70), float("nan"), Never(90), 90.5])
def test_turns_the_membership_test_refuses(lib, degrees):
    with pytest.raises(ValueError, match=r"^degrees must be 90, -90, 180, or 270$"):
        lib.rotate_files([], degrees, False)


def test_a_comparison_that_raises_is_the_error(lib):
    with pytest.raises(RuntimeError, match="no comparison"):
        lib.rotate_files([], Refuses(), False)


@pytest.mark.parametrize("long_edge, same_as", [(2**70, 1024), (-(2**70), 32), (Never(64), 64)])
def test_edges_of_any_size_are_clamped(lib, home, tmp_path, long_edge, same_as):
    photo = tmp_path / "photo.png"
    Image.new("RGB", (1200, 600), (200, 30, 30)).save(photo)
    assert lib.thumbnail_bytes(str(photo), long_edge) == lib.thumbnail_bytes(str(photo), same_as)
    assert len(os.listdir(home / ".tovrel" / "image_viewer" / "thumbs")) == 1


class Location:
    """A path-like value of a class of its own."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return str(self.path)


def test_a_path_like_destination_is_written_as_a_path(lib, tmp_path):
    lib._save_image(Image.new("RGB", (8, 8)), Location(tmp_path / "out.png"), "png", 90)
    with Image.open(tmp_path / "out.png") as written:
        assert written.format == "PNG" and written.size == (8, 8)
    assert os.listdir(tmp_path) == ["out.png"]
