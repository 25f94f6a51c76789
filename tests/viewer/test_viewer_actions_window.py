"""Actions on the photos the person sees, through the real window under a private Xvfb: Delete far
down the grid, Undo of a name that is not UTF-8, renames and turns of the photo on show, a rename
pattern typed for thousands of photos, and settings the viewer cannot use."""

import os
import shutil
from pathlib import Path

import pytest

from actions_driver import ODD_NAME
from driving import run_scenario
from test_viewer_actions import BLUE, RED, close, halves
from viewer_helpers import COLOURS, photo
from viewer_app.ui import xvfb

DRIVER = Path(__file__).with_name("actions_driver.py")

pytestmark = [
    pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing())),
    pytest.mark.skipif(shutil.which("xdotool") is None,
                       reason="real keys need xdotool (Debian package xdotool)"),
]


@pytest.fixture(scope="module")
def actions(tmp_path_factory):
    pytest.importorskip("send2trash", reason="send2trash (viewer/requirements.txt) is not installed")
    base = tmp_path_factory.mktemp("actions")
    folder = base / "photos"
    folder.mkdir()
    photo(folder / ODD_NAME, COLOURS[5])
    for number in range(48):  # several screens of cells
        photo(folder / f"n{number:02d}.jpg", COLOURS[number % 6], size=(160, 120))
    halves(folder / "turn.jpg", RED, BLUE, size=(1600, 800))  # larger than the view: decoded fitted
    _, report = run_scenario(DRIVER, base, folder, "actions")
    return folder, report


def test_delete_pressed_twice_far_down_the_grid_trashes_only_the_photo_seen(actions):
    folder, report = actions
    assert report["first_visible_before"] > 0  # the grid was scrolled down there
    assert report["trash_after_two_presses"] == ["n45.jpg"]
    assert report["cursor_after"] == "n46.jpg" and report["cursor_on_screen"]
    assert report["undo_after_two_presses"] == ["Undo move to trash: 1 file put back", []]
    assert report["trash_after_third_press"] == ["n46.jpg"]
    assert (folder / "n00.jpg").exists() is False  # renamed later on; n01 was never touched
    assert (folder / "n01.jpg").exists() and (folder / "n47.jpg").exists()


def test_undo_brings_back_a_photo_whose_name_is_not_utf8(actions):
    folder, report = actions
    assert report["odd_back"] and (folder / ODD_NAME).exists()
    assert report["odd_undo_status"] == "Undo move to trash: 1 file put back"


def test_f2_on_the_photo_on_show_then_delete_acts_on_the_new_name(actions):
    _, report = actions
    assert report["title_after_rename"].startswith("renamed.jpg — ")
    assert report["info_after_rename"] == "renamed.jpg"
    assert "renamed.jpg" in report["trash_after_rename"] and "n00.jpg" not in report["trash_after_rename"]
    assert report["status_after_rename"] == "Move to trash: 1 file moved to the trash"


def test_two_turns_one_after_the_other_show_the_second(actions):
    _, report = actions
    left, right = report["thumbnail_after_turns"]
    assert close(left, BLUE) and close(right, RED)  # turned twice: upside down
    left, right = report["cell_after_turns"]
    assert close(left, BLUE) and close(right, RED)


def test_a_turn_of_the_photo_on_show_redraws_it_turned_within_a_next_photo_step(actions):
    _, report = actions
    assert report["opened_size_after_turn"] == [800, 1600]
    assert report["status_after_turn"] == "turn.jpg: 800 × 1600"
    left, top, right, bottom = report["image_rect_after_turn"]
    assert bottom - top > right - left
    # One decode, as a next-photo step takes, and shown once it comes (how long it takes is a
    # benchmark's figure, not a test's: this machine is shared).
    assert report["posted_after_turn"] == ["PICTURE"], report


@pytest.fixture(scope="module")
def big_folder(tmp_path_factory):
    base = tmp_path_factory.mktemp("pattern")
    folder = base / "photos"
    folder.mkdir()
    first = photo(folder / "p0000.jpg", COLOURS[0], size=(48, 36)).read_bytes()
    for number in range(1, 3000):
        (folder / f"p{number:04d}.jpg").write_bytes(first)
    return base, folder


def test_typing_a_pattern_for_3000_photos_keeps_the_window_answering(big_folder):
    base, folder = big_folder
    _, report = run_scenario(DRIVER, base, folder, "pattern_gap")
    assert report["rows"] == 3000 and report["form_error"] == ""
    assert report["first_row"] == "p0000.jpg  →  shot_0001.jpg"
    # Every key is checked against every photo, and never on the event loop's thread (the pause it
    # leaves the loop is a benchmark's figure, not a test's: this machine is shared).
    assert report["checks"] >= 1 and report["checks_on_the_loop"] == [], report


@pytest.mark.parametrize("value", ["1e999", "NaN"])
def test_a_cache_limit_that_is_not_finite_starts_the_viewer_with_a_message(tmp_path, value):
    folder = tmp_path / "photos"
    folder.mkdir()
    photo(folder / "a.jpg", COLOURS[0])
    config = tmp_path / "config"
    (config / "tovrel_image_viewer").mkdir(parents=True)
    (config / "tovrel_image_viewer" / "settings.json").write_text(f'{{"thumbnail_cache_limit_mb": {value}}}')
    _, report = run_scenario(DRIVER, tmp_path, folder, "starting", env={"XDG_CONFIG_HOME": str(config)})
    assert report["photos"] == 1 and "Traceback" not in report["stderr"]
    shown = "inf" if value == "1e999" else "nan"
    assert any(f"thumbnail_cache_limit_mb must be a number of megabytes, not {shown}" in alert
               for alert in report["alerts_at_start"]), report["alerts_at_start"]
