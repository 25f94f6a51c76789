"""Culling through the real window: the marking keys write XMP that exiftool and Pillow read back,
the picture's bytes untouched; the filter bar shows exactly the marked photos; a RAW+JPEG pair
moves and comes back as one; the undo of a copy refuses a copy changed meanwhile."""

import hashlib
import json
import shutil
import subprocess

import pytest
from PIL import Image

from driving import run_scenario
from raw_mosaics import halves_scene, write_dng
from viewer_helpers import COLOURS, photo

DRIVER = __import__("pathlib").Path(__file__).with_name("marks_driver.py")
EXIFTOOL = shutil.which("exiftool")


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


@pytest.fixture(scope="module")
def culled(tmp_path_factory):
    base = tmp_path_factory.mktemp("culling")
    folder = base / "shoot"
    folder.mkdir()
    for number, colour in enumerate(COLOURS):
        photo(folder / f"c0{number}.jpg", colour)
    photo(folder / "IMG_9.JPG", (90, 90, 90))
    write_dng(folder / "IMG_9.DNG", halves_scene(64, 48))
    before = {path.name: digest(path) for path in folder.iterdir()}
    output, report = run_scenario(DRIVER, base, folder, "culling", env={"XDG_CONFIG_HOME": str(base / "config")})
    return folder, before, report


def test_the_keys_mark_the_photo_at_the_cursor_and_the_grid_and_panel_show_it(culled):
    _, _, report = culled
    assert report["entries"] == ["c00.jpg", "c01.jpg", "c02.jpg", "c03.jpg", "c04.jpg", "c05.jpg", "IMG_9.JPG"]
    marks = report["grid_marks"]
    assert "rating=1" in marks["c00.jpg"]  # from the panel's button
    assert "rating=3" in marks["c01.jpg"] and "label='Red'" in marks["c01.jpg"]
    assert "rating=4" in marks["c02.jpg"] and "flag='pick'" in marks["c02.jpg"]
    assert "flag='reject'" in marks["c03.jpg"] and "rating=0" in marks["c03.jpg"]
    assert report["info_marks"] == "★☆☆☆☆"  # the photo at the cursor, as its button left it
    assert report["sidecars"] == ["c00.jpg.xmp", "c01.jpg.xmp", "c02.jpg.xmp", "c03.jpg.xmp"]  # by default


@pytest.mark.skipif(EXIFTOOL is None, reason="exiftool is not installed")
def test_what_the_keys_wrote_is_read_by_exiftool_and_pillow_and_no_picture_changed(culled):
    folder, before, _ = culled
    tags = json.loads(subprocess.run([EXIFTOOL, "-j", "-G1", "-n", "-XMP:all", str(folder / "c01.jpg.xmp")],
                                     capture_output=True, text=True, check=True).stdout)[0]
    assert tags["XMP-xmp:Rating"] == 3 and tags["XMP-xmp:Label"] == "Red"
    reject = json.loads(subprocess.run([EXIFTOOL, "-j", "-n", "-XMP-xmp:Rating", str(folder / "c03.jpg.xmp")],
                                       capture_output=True, text=True, check=True).stdout)[0]
    assert reject["Rating"] == -1
    with Image.open(folder / "c05.jpg") as picture:  # Pillow reads a sidecar as the XMP it is
        assert picture.getxmp() == {} or "subject" not in str(picture.getxmp())
    described = Image.new("RGB", (1, 1))
    described.info["xmp"] = (folder / "c05.jpg.xmp").read_bytes()
    assert "harbour" in str(described.getxmp())
    assert {name: digest(folder / name) for name in before} == before


def test_keywords_are_typed_into_their_form_and_auto_advance_moves_on(culled):
    _, _, report = culled
    assert report["keywords"] == ["harbour", "boats"]
    assert report["after_advance"] == "c05.jpg"


def test_on_the_picture_screen_the_keys_mark_the_photo_shown_and_advance(culled):
    _, _, report = culled
    assert report["shown_marked"] == 4 and report["shown_panel"] == "★★★★☆"
    assert report["advanced_to"] == "c01.jpg" and report["advanced_from_rating"] == 2


def test_the_filter_bar_shows_exactly_the_marked_photos_and_escape_shows_all(culled):
    _, _, report = culled
    assert report["at_least_three"] == ["c01.jpg", "c02.jpg", "c04.jpg"]
    assert report["exactly_three"] == ["c01.jpg"]
    assert report["keyword_shown"] == ["c05.jpg"]
    assert report["after_escape"] == report["entries"]


def test_ctrl_z_takes_back_the_last_mark(culled):
    _, _, report = culled
    assert report["c04_sidecar_after_undo"] is False


def test_a_pair_is_marked_moved_and_moved_back_as_one(culled):
    folder, before, report = culled
    assert report["pair_sidecars"] == ["IMG_9.JPG.xmp", "IMG_9.xmp"]  # the RAW's as the raw converters name it
    assert report["keepers"] == ["IMG_9.DNG", "IMG_9.JPG", "IMG_9.JPG.xmp", "IMG_9.xmp"]
    assert report["left_after_move"] == []
    assert report["back_after_undo"] == ["IMG_9.DNG", "IMG_9.JPG", "IMG_9.JPG.xmp", "IMG_9.xmp"]
    assert not report["keepers_after_undo"]  # the folder the move made, removed again
    assert report["both_files"] == ["c00.jpg", "c01.jpg", "c02.jpg", "c03.jpg", "c04.jpg", "c05.jpg", "IMG_9.DNG",
                                    "IMG_9.JPG"]


def test_undo_of_a_copy_changed_meanwhile_refuses_and_names_it(culled):
    folder, _, report = culled
    assert "has changed since" in report["refusal"] and str(folder.parent / "copies" / "c00.jpg") in report["refusal"]
    assert report["copies_after_refusal"] == ["c00.jpg"]
