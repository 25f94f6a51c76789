"""The window never waits on files for a key: edit forms check off the event loop, zoom draws from
the decode's pyramid, a photo's EXIF preview shows at once, and Tk holds images only for the cells
on screen. Driven through the real window under a private Xvfb."""

import io
import struct

import pytest
from PIL import Image

from test_viewer_window import close, drive
from viewer_helpers import COLOURS, photo
from viewer_app.ui import xvfb

pytestmark = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))

QUADRANTS = [(220, 40, 40), (40, 170, 60), (40, 70, 210), (230, 190, 30)]  # top left, top right, bottom ...
PREVIEW_COLOUR, PHOTO_COLOUR = (230, 30, 30), (30, 200, 60)


def exif_with_preview(jpeg):
    """EXIF bytes whose IFD1 carries `jpeg` as the file's preview (Pillow writes no IFD1 itself)."""
    ifd0 = struct.pack("<H", 1) + struct.pack("<HHIHH", 274, 3, 1, 1, 0)
    ifd1_offset = 8 + len(ifd0) + 4
    data_offset = ifd1_offset + 2 + 2 * 12 + 4
    ifd1 = (struct.pack("<H", 2) + struct.pack("<HHII", 0x0201, 4, 1, data_offset)
            + struct.pack("<HHII", 0x0202, 4, 1, len(jpeg)) + struct.pack("<I", 0))
    return b"Exif\x00\x00II*\x00" + struct.pack("<I", 8) + ifd0 + struct.pack("<I", ifd1_offset) + ifd1 + jpeg


def quadrants(path, size=(2000, 1500)):
    picture = Image.new("RGB", size)
    half = (size[0] // 2, size[1] // 2)
    for number, colour in enumerate(QUADRANTS):
        picture.paste(colour, ((number % 2) * half[0], (number // 2) * half[1],
                               (number % 2 + 1) * half[0], (number // 2 + 1) * half[1]))
    picture.save(path, quality=92)


def with_preview(path, size=(1200, 900)):
    small = io.BytesIO()
    Image.new("RGB", (160, 120), PREVIEW_COLOUR).save(small, "JPEG")
    Image.new("RGB", size, PHOTO_COLOUR).save(path, quality=92, exif=exif_with_preview(small.getvalue()))


@pytest.fixture(scope="module")
def responsive(tmp_path_factory):
    base = tmp_path_factory.mktemp("responsive")
    folder = base / "photos"
    folder.mkdir()
    quadrants(folder / "a_quadrants.jpg")
    with_preview(folder / "b_preview.jpg")
    for number in range(80):  # several screens of cells
        photo(folder / f"c{number:02d}.jpg", COLOURS[number % 6], size=(400, 300))
    output, report = drive(base, folder, "responsive")
    return output, report


def test_the_form_says_checking_with_ok_disabled_until_the_slow_check_answers(responsive):
    report = responsive[1]
    assert report["while_checking"] == {"error": "checking…", "ok": False}
    assert report["open_after_early_return"]  # Enter meanwhile accepts nothing unchecked
    assert report["settled"] == {"error": "", "ok": True}
    assert report["same_as_pure"]


def test_a_check_of_values_typed_over_is_dropped(responsive):
    # The held check of "300000" (too large) answered after "320" was typed: still checking "320".
    assert responsive[1]["after_stale"] == {"error": "checking…", "ok": False}


def test_opening_and_typing_in_a_form_reads_no_file_on_the_event_loop(responsive):
    reads = responsive[1]["file_reads_on_loop"]
    assert not [name for name, _ in reads if name in ("upright_size", "_animated")]
    assert all(photos <= 1 for name, photos in reads if name == "replaced_originals")


def test_tk_holds_images_only_for_the_cells_on_screen(responsive):
    report = responsive[1]
    assert 0 < report["photos_kept"] <= report["cells_on_screen"]


def test_zoom_draws_from_the_nearest_copy_of_the_pyramid_with_the_colours_in_place(responsive):
    output, report = responsive
    zoom, levels = report["zoom"], report["levels"]
    assert levels[0] == [2000, 1500] and len(levels) >= 3
    enough = [level for level in levels if level[0] >= 2000 * zoom * 0.999]
    assert report["drawn_level"] == min(enough)  # the smallest copy that still has the pixels asked for
    assert report["drawn_level"] != levels[0]
    left, top, right, bottom = report["zoom_rect"]
    assert abs((right - left) - 2000 * zoom) <= 2
    shot = Image.open(output / "zoomed.png").convert("RGB")
    for number, colour in enumerate(QUADRANTS):
        x = left + (right - left) * (0.25 + 0.5 * (number % 2))
        y = top + (bottom - top) * (0.25 + 0.5 * (number // 2))
        assert close(shot.getpixel((int(x), int(y))), colour), (number, shot.getpixel((int(x), int(y))))


def test_the_exif_preview_shows_first_and_the_real_decode_replaces_it(responsive):
    output, report = responsive
    assert report["first_view_preview"]
    assert report["first_view_rect"] == report["real_rect"]  # the preview fills the place of the photo
    left, top, right, bottom = report["real_rect"]
    centre = ((left + right) // 2, (top + bottom) // 2)
    assert close(Image.open(output / "preview.png").convert("RGB").getpixel(centre), PREVIEW_COLOUR)
    assert close(Image.open(output / "real.png").convert("RGB").getpixel(centre), PHOTO_COLOUR)


def test_the_next_photo_was_decoded_while_the_one_before_was_looked_at(responsive):
    report = responsive[1]
    shown = report["shown_after_the_key"]
    assert shown.startswith("c") and shown not in report["decoded_after_the_key"]


def test_the_grid_was_made_by_worker_processes_that_end_with_the_window(responsive):
    workers = responsive[1]["thumbnail_workers"]
    assert workers  # the driver has ended: its window closed and its controller with it
    for pid in workers:
        try:
            with open(f"/proc/{pid}/status") as status:
                assert "Z" in next(line for line in status if line.startswith("State:"))  # ended, not reaped yet
        except FileNotFoundError:
            pass
