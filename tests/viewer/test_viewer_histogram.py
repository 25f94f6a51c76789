"""The histogram counts the picture as shown, per channel and in luminance, on a reduced copy that
keeps its shape; the clipping masks mark each channel blown or blocked, and their overlay paints
them in the warning colours."""

import numpy as np
import pytest
from PIL import Image

from viewer_app.media.histogram import FULL_ALPHA, PARTIAL_ALPHA, clipping, histogram


def test_each_channel_counts_its_own_levels_and_luminance_weighs_them():
    picture = Image.new("RGB", (40, 10), (255, 0, 0))
    picture.paste((0, 0, 255), (20, 0, 40, 10))
    counted = histogram(picture)
    assert counted.pixels == 400
    assert (counted.red[255], counted.red[0]) == (200, 200)
    assert counted.green[0] == 400
    assert (counted.blue[255], counted.blue[0]) == (200, 200)
    # Red weighs about 0.30 in luminance, blue about 0.11: two peaks, well apart.
    assert counted.luminance[76] == 200 and counted.luminance[29] == 200


def test_a_large_picture_is_counted_on_a_reduced_copy_with_the_same_shape():
    picture = Image.new("RGB", (6000, 4000), (0, 0, 0))
    picture.paste((255, 255, 255), (0, 0, 3000, 2000))  # a quarter white
    counted = histogram(picture)
    assert counted.pixels <= 512 * 512
    assert counted.share_at(255) == pytest.approx(0.25, abs=0.01)
    assert counted.share_at(0) == pytest.approx(0.75, abs=0.01)


@pytest.mark.parametrize("mode, fill", [("L", 128), ("RGBA", (128, 128, 128, 0))])
def test_grey_and_transparent_pictures_count_their_colour(mode, fill):
    counted = histogram(Image.new(mode, (30, 20), fill))
    for channel in (counted.red, counted.green, counted.blue, counted.luminance):
        assert channel[128] == 600


@pytest.mark.parametrize("pixel, highlight, shadow, colour, alpha", [
    ((255, 255, 255), (True, True, True), (False,) * 3, (255, 0, 0), FULL_ALPHA),  # blown: red
    ((255, 30, 20), (True, False, False), (False,) * 3, (255, 0, 0), PARTIAL_ALPHA),  # red channel alone
    ((40, 60, 255), (False, False, True), (False,) * 3, (0, 0, 255), PARTIAL_ALPHA),  # a sky blown in blue
    ((0, 0, 0), (False,) * 3, (True, True, True), (0, 64, 255), FULL_ALPHA),  # blocked: blue
    ((0, 0, 90), (False,) * 3, (True, True, False), (0, 0, 255), PARTIAL_ALPHA),  # lit in blue alone
    ((128, 128, 128), (False,) * 3, (False,) * 3, (0, 0, 0), 0),
])
def test_clipping_marks_each_channel_and_paints_the_overlay(pixel, highlight, shadow, colour, alpha):
    picture = Image.new("RGB", (8, 6), (128, 128, 128))
    picture.putpixel((3, 2), pixel)
    masks = clipping(picture)
    assert masks.size == (8, 6)
    assert tuple(masks.highlights[2, 3]) == highlight and tuple(masks.shadows[2, 3]) == shadow
    assert not masks.highlights[0, 0].any() and not masks.shadows[0, 0].any()
    overlay = masks.overlay()
    assert overlay.mode == "RGBA" and overlay.size == picture.size
    assert overlay.getpixel((3, 2)) == ((*colour, alpha) if alpha else (0, 0, 0, 0))
    assert overlay.getpixel((0, 0))[3] == 0
    clipped = any(highlight) or any(shadow)
    assert masks.highlight_share + masks.shadow_share == pytest.approx(clipped / 48)


def test_thresholds_below_the_ends_warn_of_nearly_clipped_tones():
    picture = Image.fromarray(np.array([[[250, 250, 250], [5, 5, 5], [128, 128, 128]]], np.uint8))
    masks = clipping(picture, highest=250, lowest=5)
    assert masks.highlights[0, 0].all() and masks.shadows[0, 1].all()
    assert not masks.highlights[0, 2].any() and not masks.shadows[0, 2].any()
