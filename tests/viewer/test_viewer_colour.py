"""Pictures with an embedded ICC profile are shown in sRGB: thumbnails, previews and every level of
the decode; pictures without one, in sRGB already or with a broken one are shown as they are."""

import io

import pytest
from PIL import Image, ImageCms

import format_samples as samples
from viewer_app.media import colour
from viewer_app.media.picture import decode_for_view

WIDE = (60, 180, 60)
SRGB_ICC = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()


def test_wide_gamut_pixels_become_more_saturated_and_alpha_stays():
    icc = samples.wide_gamut_profile()
    converted = colour.to_srgb(Image.new("RGB", (4, 4), WIDE), icc)
    red, green, blue = converted.getpixel((0, 0))
    assert red < 25 and green > 165 and blue < 55  # the green is wider than sRGB's: shown stronger
    with_alpha = colour.to_srgb(Image.new("RGBA", (4, 4), WIDE + (77,)), icc)
    assert with_alpha.mode == "RGBA" and with_alpha.getpixel((0, 0))[3] == 77
    assert colour.transform_for(icc, "RGB") is colour.transform_for(icc, "RGB")  # built once per profile


@pytest.mark.parametrize("icc, mode", [
    (None, "RGB"), (SRGB_ICC, "RGB"), (b"not a profile", "RGB"), (b"", "RGB"),
    (samples.wide_gamut_profile(), "L"),  # an RGB profile does not fit a grey picture
])
def test_pictures_left_as_they_are(icc, mode):
    picture = Image.new(mode, (4, 4), 120 if mode == "L" else WIDE)
    assert colour.to_srgb(picture, icc) is picture


def test_decode_and_every_level_and_preview_are_converted(tmp_path):
    path = tmp_path / "wide.jpg"
    big = Image.new("RGB", (2400, 1600), WIDE)
    big.save(path, quality=95, icc_profile=samples.wide_gamut_profile())
    opened = decode_for_view(str(path), (1200, 800), full=True)
    assert len(opened.levels) >= 3
    for level in opened.levels:
        assert level.getpixel((level.width // 2, level.height // 2))[0] < 25
    plain = tmp_path / "plain.jpg"
    big.save(plain, quality=95)
    assert decode_for_view(str(plain), (1200, 800)).picture.getpixel((5, 5))[0] > 50


@pytest.mark.parametrize("icc, converted", [(None, False), (b"broken", False), ("wide", True)])
def test_thumbnails_carry_the_source_profile_applied(lib, home, tmp_path, icc, converted):
    path = tmp_path / "t.jpg"
    samples.wide_gamut_jpeg(path, WIDE, icc=samples.wide_gamut_profile() if icc == "wide" else icc or b"")
    if icc is None:
        Image.new("RGB", (600, 400), WIDE).save(path, quality=95)
    made = colour.thumbnails_in_srgb(lib.thumbnail_bytes)(str(path), 128)
    pixel = Image.open(io.BytesIO(made)).getpixel((10, 10))
    assert (pixel[0] < 25) == converted
    if not converted:
        assert made == lib.thumbnail_bytes(str(path), 128)  # the module's own bytes, untouched
