"""Photos compared side by side and a RAW developed on demand: through the real window under Xvfb
(the keys a person presses, what the panes show, and what the actions then take), and the
controller's rules that a window can hardly reach in time."""

import os
import threading
import time
from pathlib import Path

import pytest

import format_samples
from driving import run_scenario
from viewer_helpers import COLOURS, photo, settle
from viewer_app.media import raw_development
from viewer_app.ui import xvfb

DRIVER = Path(__file__).with_name("compare_driver.py")
SENSOR, PREVIEW = (64, 48), (32, 24)  # format_samples.dng's mosaic, and a preview smaller than it

needs_display = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))


@pytest.fixture(scope="module")
def comparing(tmp_path_factory):
    base = tmp_path_factory.mktemp("compare")
    folder = base / "photos"
    folder.mkdir()
    # Photos larger than a pane, so that 100 % asks each pane for its full decode.
    for number in range(4):
        photo(folder / f"c{number}.jpg", COLOURS[number], size=(2400, 1600))
    return run_scenario(DRIVER, base, folder, "comparing")[1]


@pytest.fixture(scope="module")
def developing(tmp_path_factory):
    base = tmp_path_factory.mktemp("develop")
    folder = base / "photos"
    folder.mkdir()
    for name in ("a.dng", "b.nef"):
        format_samples.dng(folder / name, flip=1, preview_size=PREVIEW)
    photo(folder / "c.jpg", COLOURS[0], size=(320, 240))
    return run_scenario(DRIVER, base, folder, "developing")[1]


@needs_display
@pytest.mark.parametrize("count", [2, 3, 4])
def test_c_opens_one_pane_per_selected_photo_in_place_of_the_grid(comparing, count):
    panes = comparing[f"panes_{count}"]
    assert [pane["name"] for pane in panes] == [f"c{number}.jpg" for number in range(count)]
    assert all(pane["mapped"] and pane["zoom"] is None for pane in panes)
    assert comparing[f"frame_mapped_{count}"] and not comparing[f"grid_mapped_{count}"]
    columns = {2: 2, 3: 3, 4: 2}[count]  # a row of 2 or 3; 4 two by two, sharing the width evenly
    widths = comparing[f"pane_widths_{count}"]
    assert max(widths) - min(widths) <= 1 and sum(widths[:columns]) >= comparing[f"centre_width_{count}"] - 30
    if count < 4:
        assert comparing[f"back_to_grid_{count}"]


@needs_display
def test_zoom_and_100_percent_act_on_every_pane_at_the_same_point(comparing):
    zoomed = comparing["zoomed_in"]
    assert len({pane["zoom"] for pane in zoomed}) == 1
    assert zoomed[0]["zoom"] == pytest.approx(comparing["panes_4"][0]["scale"] * 1.25)
    actual = comparing["actual"]
    assert all(pane["zoom"] == 1.0 and pane["full"] for pane in actual)  # each pane decoded in full for 100 %
    assert len({tuple(pane["centre"]) for pane in actual}) == 1


@needs_display
def test_a_drag_in_one_pane_pans_them_all(comparing):
    panned = comparing["panned"]
    centres = {tuple(round(value, 6) for value in pane["centre"]) for pane in panned}
    assert len(centres) == 1 and list(centres.pop()) != comparing["pan_before"]
    assert comparing["active_after_click"] == 0  # the pane dragged in is the active one


@needs_display
def test_the_active_pane_moves_with_its_keys_and_is_what_actions_take(comparing):
    # Right, Right, Tab, Shift+Tab, Left: each the active pane, the targets and the keyboard's place.
    assert comparing["targets"] == [[1, ["c1.jpg"], True], [2, ["c2.jpg"], True], [3, ["c3.jpg"], True],
                                    [2, ["c2.jpg"], True], [1, ["c1.jpg"], True]]
    outline = comparing["outline"]
    assert outline[1] != outline[0] and len(set(outline[:1] + outline[2:])) == 1
    assert comparing["cursor_kept"] == comparing["cursor_before"]  # the grid's cursor stays where it was
    assert comparing["rename_asks"] == "c1.jpg" and comparing["keys_back_to_pane"]
    assert comparing["rotated"] == ["c1.jpg"]  # the form was asked for it, and so is the batch


@needs_display
def test_delete_trashes_the_active_panes_photo_and_its_pane_goes(comparing):
    assert comparing["trashed"] == "c1.jpg"
    assert comparing["after_delete"] == ["c0.jpg", "c2.jpg", "c3.jpg"]
    assert comparing["fitted_again"]


@needs_display
def test_fewer_than_two_photos_are_said_and_escape_goes_back_where_it_came_from(comparing):
    status, opened = comparing["one_selected"]
    assert status == "Compare takes 2 to 4 photos: one photo is selected" and not opened
    assert comparing["from_picture"] == ["c0.jpg", "c2.jpg"]
    assert comparing["back_to_picture"] == [True, True, True]


@needs_display
def test_d_replaces_the_preview_by_the_sensors_picture_in_place(developing):
    preview, developed = developing["preview"], developing["developed"]
    # The preview stands for the sensor: sized as it, drawn at the sensor's size.
    assert preview["size"] == list(SENSOR) and preview["picture"] == list(PREVIEW) and not preview["full"]
    assert developing["said"] == ["Developing a.dng from its sensor data, half size first…",
                                  "Developing a.dng in full…", "a.dng: developed, 64 × 48"]
    assert developed["size"] == developed["picture"] == list(SENSOR) and developed["full"]
    assert developed["rect"] == preview["rect"] and developed["zoom"] == preview["zoom"]  # no jump
    assert developed["status"] == "a.dng: developed, 64 × 48" and developed["info"]


@needs_display
def test_zooming_past_a_raws_preview_develops_it_and_a_jpeg_ignores_d(developing):
    assert developing["second_preview"] == [list(PREVIEW), False]
    assert developing["zoomed_developed"] == [list(SENSOR), 1.25]
    status, unchanged = developing["jpeg"]
    assert status == "c.jpg is no RAW file: there is no sensor data to develop" and unchanged


@needs_display
def test_compared_d_develops_the_active_panes_raw_and_100_percent_the_others(developing):
    assert developing["compared_previews"] == [[list(PREVIEW), False]] * 2
    assert developing["compared_d"] == [[list(SENSOR), True], [list(PREVIEW), False]]
    assert developing["compared_z"] == [[list(SENSOR), 1.0]] * 2


# The controller alone


@pytest.mark.parametrize("count, said", [
    (0, "Compare takes 2 to 4 photos: 0 photos are selected"),
    (1, "Compare takes 2 to 4 photos: one photo is selected"),
    (5, "Compare takes 2 to 4 photos: 5 photos are selected"),
])
def test_too_few_or_too_many_photos_are_said_not_compared(controller, photos, count, said):
    paths = [str(photos / f"{letter}.jpg") for letter in "abcdef"[:count]]
    assert not controller.compare(paths, (400, 300))
    assert controller.status == said and not controller.comparing


def test_a_pane_whose_photo_went_goes_and_the_active_photo_stays_active(controller, photos):
    controller.open_folder(str(photos))
    settle(controller)
    paths = [str(photos / f"{letter}.jpg") for letter in "abc"]
    assert controller.compare(paths, (400, 300))
    settle(controller)
    assert all(pane.opened.path == pane.path and pane.opened.picture for pane in controller.panes)
    controller.choose_pane(2)
    os.remove(paths[0])
    controller.keep_compared()
    assert [pane.path for pane in controller.panes] == paths[1:] and controller.compared_path() == paths[2]
    for path in paths[1:]:
        os.remove(path)
    controller.keep_compared()
    assert not controller.comparing and controller.compared_path() is None


def test_another_folder_on_show_closes_the_compare(controller, photos):
    controller.open_folder(str(photos))
    settle(controller)
    assert controller.compare([str(photos / "a.jpg"), str(photos / "b.jpg")], (400, 300))
    controller.open_folder(str(photos / "Trips"))
    settle(controller)
    controller.keep_compared()
    assert not controller.comparing


def test_the_full_development_is_not_started_once_another_photo_is_asked_for(controller, tmp_path, monkeypatch):
    """The full pass takes seconds on a camera's RAW: made for a photo moved past, it would hold
    the next one's development up for nothing."""
    for name in ("a.dng", "b.dng"):
        format_samples.dng(tmp_path / name, flip=1, preview_size=PREVIEW)
    developed, half_may_end, half_ended = [], threading.Event(), threading.Event()
    real = raw_development.developed_for_view

    def held(path, size=raw_development.HALF):
        developed.append((Path(path).name, size))
        half_may_end.wait(10)
        try:
            return real(path, size)
        finally:
            half_ended.set()

    monkeypatch.setattr(raw_development, "developed_for_view", held)
    controller.open_folder(str(tmp_path))
    settle(controller)
    controller.open_current()
    settle(controller)
    assert controller.develop() and controller.developing == str(tmp_path / "a.dng")
    settle(controller, until=lambda: developed)
    controller.move(1)  # to b.dng while a.dng's half-size pass runs
    half_may_end.set()
    assert half_ended.wait(10)
    time.sleep(0.5)  # where the full pass would start, it starts at once
    settle(controller)
    assert developed == [("a.dng", raw_development.HALF)]
    opened = controller.opened
    assert opened.path == str(tmp_path / "b.dng") and opened.picture.size == PREVIEW and not opened.full
    assert controller.developing is None
