"""The viewer in a real window under a private Xvfb: thumbnails where their cells are, an opened
picture filling the view, the information panel, all checked on screenshots."""

import os
from pathlib import Path

import pytest
from PIL import Image

from viewer_helpers import COLOURS, photo
from driving import run_scenario
from viewer_app.ui import xvfb

DRIVER = Path(__file__).with_name("window_driver.py")
CELL_THUMB_OFFSET = 12 + 80  # from a cell's top to its thumbnail's centre (view.py's layout)

pytestmark = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))


def close(a, b, tolerance=16):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def drive(base, folder, scenario):
    """Runs the driver in a child process on a private X server; returns its output folder and report."""
    return run_scenario(DRIVER, base, folder, scenario)

@pytest.fixture(scope="module")
def session(tmp_path_factory):
    """One run of the driver over a folder of coloured photos; its report and screenshots."""
    base = tmp_path_factory.mktemp("window")
    folder = base / "photos"
    folder.mkdir()
    for number, colour in enumerate(COLOURS):
        photo(folder / f"p{number}.jpg", colour, size=(640, 480))
    (folder / "zz_broken.jpg").write_text("not a picture")
    output, report = drive(base, folder, "tour")
    return folder, output, report


def test_grid_shows_each_photo_in_its_cell(session):
    _, output, report = session
    shot = Image.open(output / "grid.png").convert("RGB")
    for number, colour in enumerate(COLOURS):
        left, top, right, _ = report["cells"][f"p{number}.jpg"]
        centre = ((left + right) // 2, top + CELL_THUMB_OFFSET)
        assert close(shot.getpixel(centre), colour), (number, shot.getpixel(centre))
    assert report["states"]["zz_broken.jpg"] == "failed"
    assert report["tip"].startswith("UnidentifiedImageError: cannot identify image file")
    left, top, right, _ = report["cells"]["zz_broken.jpg"]
    assert not close(shot.getpixel(((left + right) // 2, top + CELL_THUMB_OFFSET + 40)), (0, 0, 0), 60)


def test_keys_move_open_and_go_back(session):
    _, _, report = session
    expected = 1 + report["columns"]  # Right, Right, Down, Left from the first cell
    assert report["cursor"] == f"p{expected}.jpg"
    assert report["opened"] == report["cursor"]
    assert report["back_in_grid"]


def test_opened_picture_fills_the_view(session):
    folder, output, report = session
    shot = Image.open(output / "open.png").convert("RGB")
    colour = COLOURS[int(report["opened"][1])]
    vl, vt, vr, vb = report["view_rect"]
    il, it, ir, ib = report["image_rect"]
    # Fitted to the view, but never blown up past its own size; centred.
    scale = min(1, (vr - vl) / 640, (vb - vt) / 480)
    assert abs((ir - il) - 640 * scale) <= 1 and abs((ib - it) - 480 * scale) <= 1
    assert abs((il + ir) / 2 - (vl + vr) / 2) <= 1 and abs((it + ib) / 2 - (vt + vb) / 2) <= 1
    for fx in (0.05, 0.5, 0.95):
        for fy in (0.05, 0.5, 0.95):
            point = (int(il + fx * (ir - il)), int(it + fy * (ib - it)))
            assert close(shot.getpixel(point), colour), (point, shot.getpixel(point))
    size = os.stat(folder / report["opened"]).st_size
    lines = {line.split(":", 1)[0]: line.split(":", 1)[1].strip() for line in report["info"].splitlines()
             if ":" in line}
    assert lines["Size"].startswith(f"{size:,} bytes") and lines["Pixels"] == "640 × 480"
    # The path is one line, elided in the middle rather than wrapped or cut mid-word.
    head, tail = report["info"].splitlines()[-1].split("…")
    full = str(folder / report["opened"])
    assert full.startswith(head) and full.endswith(tail) and tail.endswith(report["opened"])


def test_a_batch_from_the_window_refreshes_the_grid(session):
    _, _, report = session
    assert report["after_rotate"] == "Rotate 90°: 1 file written"


def test_f2_keeps_the_extension(session):
    _, _, report = session
    assert report["after_rename"][:2] == ["p1.jpg", "p2.jpg"] and "renamed.jpg" in report["after_rename"]


def test_a_refused_name_is_shown_in_plain_words_with_the_module_text_one_click_away(session):
    report = session[2]
    assert report["alert"] == "Could not make the folder: that name cannot be used"
    assert not report["details_before_click"] and report["details"] == "ValueError: bad name"


def test_ten_thousand_photos_open_at_once(tmp_path):
    folder = tmp_path / "big"
    folder.mkdir()
    for number in range(9999):
        (folder / f"img{number:05d}.jpg").write_bytes(b"")  # each thumbnail fails fast: no decoding
    photo(folder / "zzz.jpg", COLOURS[0])
    _, report = drive(tmp_path, folder, "big")
    assert report["files"] == 10000
    assert report["items_at_top"] < 300 and report["items_at_end"] < 300
    assert report["last_visible"]
    print(f"listed in {report['listed_after']:.2f} s, drawn in {report['shown_after']:.2f} s")


@pytest.fixture(scope="module")
def safety(tmp_path_factory):
    """Every edit driven through its dialog with keys, over photos large enough to watch a batch run."""
    pytest.importorskip("send2trash", reason="send2trash (viewer/requirements.txt) is not installed")
    base = tmp_path_factory.mktemp("safety")
    folder = base / "photos"
    folder.mkdir()
    for number, colour in enumerate(COLOURS):
        photo(folder / f"s{number}.jpg", colour, size=(2400, 1600))
    (folder / "zz_broken.jpg").write_text("not a picture")
    originals = {path.name: path.read_bytes() for path in folder.iterdir()}
    _, report = drive(base, folder, "safety")
    return folder, originals, report


def test_resize_refuses_empty_and_absurd_sizes_in_the_form(safety):
    _, _, report = safety
    assert report["resize_empty"] == {"error": "Pixels: enter a number", "ok": False}
    assert report["resize_empty_return_kept_form"]
    assert report["resize_huge"]["ok"] is False
    assert report["resize_huge"]["error"] == (
        "s0.jpg would become 300,000 × 200,000 px, too large: at most 65,535 px a side")


def test_a_closed_dialog_gives_the_keys_back_to_where_they_went(safety, viewing):
    assert safety[2]["keys_after_form"]  # the grid, after the resize form
    assert viewing["keys_after_help"]  # the open picture, after the keyboard help


def test_edits_write_beside_the_photos_unless_told(safety):
    folder, originals, report = safety
    assert report["resize_folder"] == str(folder / "resized")
    assert report["after_resize"] == "Resize: 1 file written"
    with Image.open(folder / "resized" / "s0.jpg") as resized:
        assert resized.size == (320, 213)
    # Into the photos' own folder only after a confirmation naming the count; Enter said No.
    assert report["in_place_question"].startswith("This replaces 1 original (s0.jpg).")
    assert report["in_place_unchanged"]


def test_rotation_of_a_jpeg_is_lossless_by_default_and_says_what_re_encodes(safety):
    folder, _, report = safety
    assert report["rotate_keep_default"] is True  # for the photos that are re-encoded
    assert any("re-encoded and keep no EXIF" in note for note in report["rotate_notes"])
    assert report["after_rotate"] == "Rotate 90°: 1 file written"
    assert not (folder / "OXA originals").exists()  # nothing was lost, so nothing was kept aside


def test_a_broken_file_is_skipped_and_the_batch_goes_on(safety):
    folder, _, report = safety
    assert report["after_convert"] == "Convert to jpg: 6 files written, 1 skipped"
    assert "Skipped zz_broken.jpg: it is not a picture this viewer can read" in report["convert_report"]
    assert sorted(path.name for path in (folder / "converted").glob("*.jpg")) == [f"s{n}.jpg" for n in range(6)]


def test_a_second_edit_is_refused_while_one_runs_and_escape_cancels(safety):
    folder, _, report = safety
    assert report["refused"] == "Rotate: not started, Held is still running (Escape cancels it)"
    assert report["dialog_while_busy"] is None and report["last_after_refused"] == "Held"
    assert len(list((folder / "converted").glob("*.png"))) == 6
    assert report["cancelled"].startswith("Convert to bmp: ") and "cancelled" in report["cancelled"]
    assert len(list((folder / "converted").glob("*.bmp"))) < 6


@pytest.mark.parametrize("typed, reason", [
    ("a/b", "New name: a name cannot hold “/”"),
    (".b", "New name: a name starting with “.” makes the file hidden"),
    (" b", "New name: a name cannot start or end with a space"),
    ("", "New name: the name before the extension is empty"),
])
def test_rename_refuses_names_that_move_hide_or_lose_the_file(safety, typed, reason):
    assert safety[2]["rename_refused"][typed] == {"error": reason, "ok": False, "kept": True}


def test_pattern_rename_refuses_empty_and_hiding_patterns(safety):
    report = safety[2]
    assert "[%YYYY] [%MM] [%DD] today's date" in report["pattern_tokens"]
    assert "[%PD] the file's modification time" in report["pattern_tokens"]
    assert report["pattern_empty"] == {"error": "Pattern: enter a pattern", "ok": False}
    assert report["pattern_hidden"]["ok"] is False
    assert report["pattern_hidden"]["error"].endswith("a name starting with “.” makes the file hidden")


def test_delete_uses_the_trash_with_undo_and_shift_delete_asks(safety):
    folder, _, report = safety
    assert report["trashed"] == ["s0.jpg"] and report["restored"]
    assert report["permanent_question"].startswith("Delete s0.jpg permanently?")
    assert report["kept_after_return"] and report["gone_after_yes"]
    assert report["not_in_trash"] == []
    assert report["no_trash_question"].startswith("The trash is not available for s1.jpg")
    assert report["kept_without_trash"]


@pytest.fixture(scope="module")
def viewing(tmp_path_factory):
    base = tmp_path_factory.mktemp("viewing")
    folder = base / "photos"
    folder.mkdir()
    for number in range(16):
        photo(folder / f"v{number:02d}.jpg", COLOURS[number % 6], size=(2000, 1500))
    Image.new("I;16", (64, 64), 20000).save(folder / "wide16.tif")
    frames = [Image.new("RGB", (80, 60), colour) for colour in COLOURS[:3]]
    frames[0].save(folder / "zz_anim.gif", save_all=True, append_images=frames[1:], duration=60, loop=0)
    return drive(base, folder, "viewing")[1]


def test_a_step_of_the_cursor_draws_again_only_the_two_cells_it_changes(viewing):
    assert viewing["cells_on_screen"] > 2 and viewing["cells_drawn_again_by_a_step"] == [0, 1]


def test_shift_extends_a_range_from_its_anchor(viewing):
    assert viewing["range"] == 2 * viewing["columns"] + 2


def test_a_name_is_found_after_a_slash_while_a_digit_rates_rather_than_jumps(viewing):
    assert viewing["digit_rated"] == viewing["range"]  # each selected photo given two stars, then taken back
    assert viewing["found"] == "zz_anim.gif" and viewing["find_gives_keys_back"]
    assert viewing["title"] == "v00.jpg — 1 of 18"


def test_zoom_to_every_pixel_fills_the_view_and_full_screen_leaves_on_escape(viewing):
    fl, ft, fr, fb = viewing["fit_rect"]
    vl, vt, vr, vb = viewing["view_rect"]
    assert fr - fl < 2000 and abs((fr - fl) / (fb - ft) - 4 / 3) < 0.02
    assert viewing["actual_rect"] == [vl, vt, vr, vb]  # 2000 px does not fit: the view is all picture
    assert viewing["fullscreen"] and not viewing["fullscreen_after_escape"]
    assert viewing["info_toggled"]  # Ctrl+I hides the information panel and shows it again


def test_help_lists_every_key(viewing):
    from viewer_app.ui.keys import help_rows

    for _, entries in help_rows():
        for label, what in entries:
            assert label in viewing["help"] and what in viewing["help"]


def test_wide_modes_show_their_tones_and_small_pictures_stay_at_full_size(viewing):
    left, top, right, bottom = viewing["wide_rect"]
    assert (right - left, bottom - top) == (64, 64)  # not blown up
    assert all(abs(channel - round(20000 / 257)) <= 3 for channel in viewing["wide_pixel"][:3])


def test_animations_play_and_the_slideshow_moves_on(viewing):
    assert viewing["frames_shown"] >= 3
    assert viewing["slide"] == "v00.jpg"  # after the last photo it starts again


def test_a_sort_choice_gives_the_keyboard_back_to_the_grid_and_copy_to_copies(viewing):
    assert viewing["sort_focus"]
    assert viewing["copies"] == ["v00.jpg"]


def test_drag_pans_and_ctrl_wheel_zooms(viewing):
    dx, dy = viewing["panned"]
    assert dx > 0 and dy > 0  # dragging up-left shows more of the lower right
    assert viewing["wheel_zoom_vs_fit"] == pytest.approx(1.25, abs=0.02)


def test_editing_an_animation_warns_that_one_frame_is_kept(viewing):
    assert "Animated pictures keep only their first frame." in viewing["animated_notes"]
