"""A RAW file's sensor data developed with the camera's white balance, half size first and then in
full, upright by the RAW's orientation; damaged files refused with a reason. The RAW files are DNGs
that pidng writes from a Bayer mosaic of a known scene (raw_mosaics.py)."""

import numpy as np
import pytest

import raw_mosaics
from viewer_app.media.raw_development import FULL, HALF, NotDeveloped, develop, developed_for_view, upright_size

pytest.importorskip("pidng", reason="pidng (the Makefile's test packages) is not installed")

RED_LEFT = raw_mosaics.halves_scene(600, 400)  # red left half, blue right half


def redness(pixel):
    red, _, blue = pixel
    return int(red) - int(blue)


# orientation: where the scene's red left half ends up once upright, and the upright size
@pytest.mark.parametrize("orientation, red_at, size", [
    (1, "left", (600, 400)), (3, "right", (600, 400)), (6, "top", (400, 600)), (8, "bottom", (400, 600)),
])
def test_half_then_full_come_upright_by_the_raws_orientation(tmp_path, orientation, red_at, size):
    raw = raw_mosaics.write_dng(tmp_path / "r.dng", RED_LEFT, orientation=orientation)
    half, full = develop(raw, HALF), develop(raw, FULL)
    assert full.size == size and half.size == (size[0] // 2, size[1] // 2)
    assert upright_size(raw) == size
    for picture in (half, full):
        width, height = picture.size
        first, second = {"left": ((5, height // 2), (width - 5, height // 2)),
                         "right": ((width - 5, height // 2), (5, height // 2)),
                         "top": ((width // 2, 5), (width // 2, height - 5)),
                         "bottom": ((width // 2, height - 5), (width // 2, 5))}[red_at]
        assert redness(picture.getpixel(first)) > 100 and redness(picture.getpixel(second)) < -100


def test_the_cameras_white_balance_makes_a_grey_scene_grey(tmp_path):
    """Recorded under a warm light (blue at half, red at 0.8), a grey card develops grey again."""
    scene = np.full((200, 300, 3), 0.35)
    scene[:, :30] = 0.9  # a white patch, so the grey is not brightened to white
    raw = raw_mosaics.write_dng(tmp_path / "warm.dng", scene, neutral=(0.8, 1.0, 0.5))
    recorded = raw_mosaics.mosaic(scene, (0.8, 1.0, 0.5))
    assert recorded[101, 201] < 0.6 * recorded[100, 201]  # the blue site did come in dim
    grey = np.asarray(develop(raw, FULL))[80:120, 150:250].reshape(-1, 3).mean(axis=0)
    assert grey.max() - grey.min() < 8, grey


def test_the_view_record_knows_the_full_size_before_the_full_pass(tmp_path):
    raw = raw_mosaics.write_dng(tmp_path / "r.dng", RED_LEFT, orientation=6)
    first = developed_for_view(raw, HALF)
    assert (first.size, first.picture.size, first.full) == ((400, 600), (200, 300), False)
    assert first.levels[0] is first.picture
    second = developed_for_view(raw, FULL)
    assert (second.size, second.picture.size, second.full) == ((400, 600), (400, 600), True)
    assert second.level_for(0.25)[0].width < 400  # a pyramid to zoom out from


def test_damaged_and_foreign_files_are_refused_with_a_reason(tmp_path):
    whole = raw_mosaics.write_dng(tmp_path / "whole.dng", RED_LEFT).read_bytes()
    cut = tmp_path / "cut.dng"
    cut.write_bytes(whole[: len(whole) // 3])
    foreign = tmp_path / "text.nef"
    foreign.write_bytes(b"not a raw file " * 100)
    for path in (cut, foreign):
        with pytest.raises(NotDeveloped) as refused:
            develop(path, FULL)
        assert refused.value.reason_text
    with pytest.raises(FileNotFoundError):
        develop(tmp_path / "gone.dng")
