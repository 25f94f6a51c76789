"""The window at the screen's scaling: its size, the grid's cells, the thumbnails' real pixels, the
fonts and the information panel, measured in a real window under Xvfb and kept as screenshots."""

import pytest
from PIL import Image

from desk_helpers import drive, exif_photo
from viewer_helpers import COLOURS
from viewer_app.ui import scaling, xvfb

pytestmark = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))

SCREENS = {
    # name: (X screen, its DPI, $VIEWER_SCALING, the factor the window takes)
    "96 dpi": ("1280x800x24", None, None, 1.0),
    "192 dpi": ("3840x2160x24", 192, None, 2.0),
    "asked 2": ("3840x2160x24", None, "2", 2.0),
}


@pytest.fixture(scope="module", params=list(SCREENS))
def scaled(request, tmp_path_factory):
    geometry, dpi, asked, factor = SCREENS[request.param]
    base = tmp_path_factory.mktemp("hidpi")
    folder = base / "photos"
    folder.mkdir()
    (folder / "Trips").mkdir()
    for number, colour in enumerate(COLOURS):
        exif_photo(folder / f"p{number}.jpg", colour)
    output, report = drive(base, folder, "scaled", geometry=geometry, dpi=dpi,
                           env={"VIEWER_SCALING": asked} if asked else None)
    return factor, output, report


def test_window_cells_and_fonts_follow_the_scaling(scaled):
    factor, _, report = scaled
    assert report["factor"] == factor
    assert report["window"] == [round(1100 * factor), round(720 * factor)]
    left, top, right, bottom = report["cell"]
    assert (right - left, bottom - top) == (round(184 * factor), round(200 * factor))
    assert report["panel_width"] == round(280 * factor)
    assert report["linespace"] >= 14 * factor  # DejaVu Sans 10 pt: 16 px at 96 dpi


def test_thumbnails_are_made_at_the_cells_real_pixels(scaled):
    factor, output, report = scaled
    assert report["thumbs"] == [[round(160 * factor), round(120 * factor)]]  # 640×480 photos, long edge 160·f
    shot = Image.open(output / "grid.png").convert("RGB")
    left, top, right, _ = report["cell"]
    # The thumbnail fills its cell's picture area: red right up to 150·f px from the centre.
    centre_x, centre_y = (left + right) // 2, top + round((12 + 80) * factor)
    for dx in (0, round(75 * factor)):
        red = shot.getpixel((centre_x + dx, centre_y))
        assert red[0] > 180 and red[1] < 90, (dx, red)


def test_the_panel_text_is_never_cut(scaled):
    _, _, report = scaled
    for panel in ("grid_panel", "open_panel"):
        assert report[panel]["labels"] >= 4 and report[panel]["cut"] == [], (panel, report[panel])
    assert "Tovrel Optical Industries" in report["open_panel_text"]


def test_the_help_fits_on_the_screen(scaled):
    _, _, report = scaled
    bottom, height = report["help"]
    assert 0 < bottom <= report["screen"][1] and height > 200


@pytest.mark.parametrize("text, factor", [("2", 2.0), ("1.5", 1.5), (" 1 ", 1.0)])
def test_an_asked_scaling_is_read(text, factor):
    assert scaling.parse(text) == factor


@pytest.mark.parametrize("text", ["0", "9", "big", "", "nan"])
def test_an_asked_scaling_out_of_range_is_refused(text):
    with pytest.raises(ValueError, match="0.5 to 4"):
        scaling.parse(text)


@pytest.mark.parametrize("pixels_per_point, factor", [
    (1.3333, 1.0),  # 96 dpi
    (1.3894, 1.0),  # 100 dpi, as Xvfb reports: drawn as at 96
    (0.9, 1.0),  # a screen reported smaller than it is
    (2.0, 1.5),  # 144 dpi
    (2.6667, 2.0),  # 192 dpi
])
def test_the_screens_factor_is_taken_in_quarter_steps(pixels_per_point, factor):
    assert scaling.from_tk(pixels_per_point) == factor


def test_the_resize_form_opens_centred_and_scaled(scaled):
    factor, _, report = scaled
    form = report["form"]
    x, y, width, height = form["window"]
    fx, fy, fwidth, fheight = form["form"]
    # Centred over the main window (its menu bar above it aside), not at the screen's corner.
    assert abs((fx + fwidth / 2) - (x + width / 2)) <= 2 * factor
    assert abs((fy + fheight / 2) - (y + height / 2)) <= 2 * factor
    # Notes wrap at the scaled width, so they do not come out as a narrow column at a scaling of 2.
    assert form["wraps"] and set(form["wraps"]) == {round(460 * factor)}
    # Check boxes are drawn at the window's scaling: a box alone (its label stands beside it) of
    # about 16 px at 96 dpi.
    sizes = form["checks"]
    assert {"dont_enlarge", "in_place", "keep_metadata", "remove_gps"} <= set(sizes)
    for width_px, height_px in sizes.values():
        assert 14 * factor <= width_px <= 30 * factor and 14 * factor <= height_px <= 30 * factor, sizes


def test_the_resize_form_does_not_enlarge_by_default(scaled):
    _, _, report = scaled
    assert report["form"]["dont_enlarge"] is True
    # Enter takes the defaults: the other fields are as they were, "Don't enlarge" is on.
    assert report["form"]["values"] == {"dont_enlarge": True, "basis": "long", "value": 1600.0}
