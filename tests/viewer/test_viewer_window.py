"""The viewer in a real window under a private Xvfb: thumbnails where their cells are, an opened
picture filling the view, the information panel, all checked on screenshots."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest
from PIL import Image

from viewer_helpers import COLOURS, photo
from viewer_app import xvfb

DRIVER = Path(__file__).with_name("window_driver.py")
CELL_THUMB_OFFSET = 12 + 80  # from a cell's top to its thumbnail's centre (view.py's layout)

pytestmark = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))


def close(a, b, tolerance=16):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def drive(base, folder, scenario):
    """Runs the driver in a child process on a private X server; returns its output folder and report."""
    output, home = base / f"out-{scenario}", base / f"home-{scenario}"
    output.mkdir()
    home.mkdir()
    env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"))  # never the real trash
    with xvfb.xvfb() as display:
        env["DISPLAY"] = display
        child = subprocess.run([sys.executable, str(DRIVER), str(folder), str(output), scenario], env=env,
                               capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    report = json.loads((output / "report.json").read_text())
    assert "error" not in report, report["error"] + child.stderr
    return output, report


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
    # Fitted: as wide or as tall as the view, and the picture's own 4:3 otherwise.
    assert (ir - il) >= (vr - vl) - 2 or (ib - it) >= (vb - vt) - 2
    assert abs((ir - il) / (ib - it) - 640 / 480) < 0.02
    for fx in (0.05, 0.5, 0.95):
        for fy in (0.05, 0.5, 0.95):
            point = (int(il + fx * (ir - il)), int(it + fy * (ib - it)))
            assert close(shot.getpixel(point), colour), (point, shot.getpixel(point))
    size = os.stat(folder / report["opened"]).st_size
    assert f"Size: {size:,} bytes" in report["info"]
    assert "Pixels: 640 × 480" in report["info"]


def test_a_batch_from_the_window_refreshes_the_grid(session):
    _, _, report = session
    assert report["after_rotate"] == "Rotate 90°: 1 file written"


def test_f2_keeps_the_extension(session):
    _, _, report = session
    assert report["after_rename"][:2] == ["p1.jpg", "p2.jpg"] and "renamed.jpg" in report["after_rename"]


def test_a_refused_name_is_shown_in_plain_words(session):
    assert session[2]["alert"] == "Could not make the folder: that name cannot be used"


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
