"""What a cell draws while the module's thumbnail is being made: the photo's own, upright and
without bars; then the module's. Driven through the real window under a private Xvfb."""

from pathlib import Path

import pytest

from driving import run_scenario
from test_viewer_embedded_previews import BLUE, RED, camera_photo, thumbnail_jpeg
from test_viewer_window import close
from viewer_app.ui import xvfb

pytestmark = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))

DRIVER = Path(__file__).with_name("previews_driver.py")
PHOTO = (0, 200, 0)  # the photo's own pixels, which the module's thumbnail shows


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    base = tmp_path_factory.mktemp("previews")
    folder = base / "photos"
    folder.mkdir()
    camera_photo(folder / "a_upright.jpg", 1, size=(900, 600))
    camera_photo(folder / "b_turned.jpg", 6, size=(900, 600))
    camera_photo(folder / "c_bars.jpg", 1, thumbnail_jpeg((160, 120), bars=7), size=(900, 600))
    released = base / "released"
    return run_scenario(DRIVER, base, folder, "before_and_after", env={"THUMBNAILS_RELEASED": str(released)})[1]


def test_a_cell_shows_the_photos_own_thumbnail_upright_while_the_modules_is_made(seen):
    assert seen["states_before"] == ["pending"] * 3
    upright, turned = seen["before"]["a_upright.jpg"], seen["before"]["b_turned.jpg"]
    assert close(upright["-20,0"], BLUE) and close(upright["20,0"], RED)  # the blue half on the left
    assert close(turned["0,-20"], BLUE) and close(turned["0,20"], RED)  # turned: on top


def test_a_letterboxed_thumbnail_is_drawn_without_its_bars(seen):
    cell = seen["before"]["c_bars.jpg"]
    assert close(cell["20,-45"], RED)
    # Where a bar would have been drawn: the grid's dark ground (38 a channel), not the bar's black.
    assert not close(cell["20,-56"], (0, 0, 0), tolerance=20)


def test_the_modules_thumbnail_then_takes_the_cells_place(seen):
    for name in ("a_upright.jpg", "b_turned.jpg", "c_bars.jpg"):
        assert close(seen["after"][name]["0,20"], PHOTO), name
