"""Focus peaking marks the edges in focus and nothing of a soft picture; the focus score ranks the
frames of one scene from sharpest to softest."""

import pytest
from PIL import Image, ImageDraw, ImageFilter

from viewer_app.media.focus import focus_score, peaking_overlay, sharp_edges


def scene(size=(640, 480)):
    """Dark shapes and fine lines on a light ground: detail that blur takes away."""
    picture = Image.new("RGB", size, (220, 215, 200))
    draw = ImageDraw.Draw(picture)
    for step in range(0, size[0], 23):
        draw.line((step, 0, size[0] - step, size[1]), fill=(30, 40, 50), width=2)
    draw.rectangle((100, 100, 300, 250), fill=(20, 20, 20))
    draw.ellipse((350, 200, 600, 420), fill=(180, 30, 30))
    return picture


def test_the_score_ranks_frames_by_sharpness():
    sharp = scene()
    frames = [sharp, sharp.filter(ImageFilter.GaussianBlur(1)), sharp.filter(ImageFilter.GaussianBlur(3))]
    scores = [focus_score(frame) for frame in frames]
    assert scores == sorted(scores, reverse=True) and scores[0] > 2 * scores[2]
    assert focus_score(Image.new("RGB", (300, 200), (90, 90, 90))) == 0.0


def test_frames_decoded_at_different_sizes_are_ranked_alike():
    """A frame decoded at 1/4 and another at 1/8 of a camera's size are scored at one size."""
    sharp, soft = scene((2560, 1920)), scene((2560, 1920)).filter(ImageFilter.GaussianBlur(6))
    assert focus_score(sharp.reduce(8)) > focus_score(soft.reduce(4))


def test_peaking_marks_a_crisp_edge_and_not_a_soft_one():
    picture = Image.new("L", (200, 100), 40)
    picture.paste(200, (50, 0, 100, 100))  # a crisp edge at x = 50 and x = 100
    soft = Image.new("L", (100, 100), 40)
    soft.paste(200, (50, 0, 100, 100))
    picture.paste(soft.filter(ImageFilter.GaussianBlur(4)), (100, 0))  # the same step, blurred, at x = 150
    edges = sharp_edges(picture)
    marked_columns = set(edges.nonzero()[1])
    assert marked_columns and marked_columns <= {49, 50, 99, 100}
    assert not edges[:, 130:].any()


def test_a_picture_soft_all_over_shows_no_peaking():
    soft = scene().filter(ImageFilter.GaussianBlur(4))
    assert not sharp_edges(soft).any()
    assert sharp_edges(scene()).any()


@pytest.mark.parametrize("mode", ["RGB", "RGBA", "L"])
def test_the_overlay_lies_on_the_picture(mode):
    picture = scene((120, 90)).convert(mode)
    overlay = peaking_overlay(picture)
    assert overlay.mode == "RGBA" and overlay.size == picture.size
    marked = sharp_edges(picture)
    alpha = overlay.getchannel("A")
    assert [alpha.getpixel((x, y)) == 255 for y in range(90) for x in range(120)] == list(marked.ravel())


def test_tiny_pictures_are_scored_and_peaked_without_error():
    tiny = Image.new("RGB", (2, 2), (255, 255, 255))
    assert focus_score(tiny) == 0.0 and not sharp_edges(tiny).any()
