"""Renames that would hide a photo, Undo of the last action only, quitting during a batch, relative
output folders and a photo named on the command line: through the real window and keys."""

import os
import shutil
from pathlib import Path

import pytest
from PIL import Image

from test_viewer_window import drive
from viewer_helpers import COLOURS, photo, settle
from viewer_app.media import forms
from viewer_app.ui import xvfb
from viewer_app.control.start import where_to_start

window_only = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))


def six_photos(base):
    folder = base / "photos"
    folder.mkdir()
    for number, colour in enumerate(COLOURS):
        photo(folder / f"n{number}.jpg", colour)
    return folder


@pytest.fixture(scope="module")
def scenario(tmp_path_factory):
    """Runs a driver scenario once over six photos n0.jpg .. n5.jpg: (folder, report)."""
    pytest.importorskip("send2trash", reason="send2trash (viewer/requirements.txt) is not installed")
    runs = {}

    def run(name):
        if name not in runs:
            base = tmp_path_factory.mktemp(name)
            folder = six_photos(base)
            runs[name] = folder, drive(base, folder, name)[1]
        return runs[name]

    return run


@window_only
def test_a_name_without_an_image_suffix_asks_and_no_keeps_the_photo(scenario):
    _, report = scenario("hiding_rename")
    assert report["hiding_question"].startswith("“holiday” does not end in an image suffix such as .jpg: "
                                                "the photo would no longer be shown in this folder.")
    assert "holiday" not in report["after_no"] and "n0.jpg" in report["after_no"]
    assert "holiday" in report["after_yes"] and "n0.jpg" not in report["after_yes"]
    assert "holiday" not in report["grid_after_yes"]
    assert report["undo_label_after_rename"] == ["Undo rename", "normal"]
    assert "n0.jpg" in report["after_undo"] and "holiday" not in report["after_undo"]


@window_only
def test_keys_typed_the_moment_the_rename_form_is_up_reach_its_field(scenario):
    # Not the grid behind the form, where the letters would ask for keywords and pick the photo.
    _, report = scenario("typed_at_once")
    assert report["typed_at_once"] == ["Form", "Rename", "kp.jpg"]
    assert "pick" not in report["status_after_typing"].lower()


@window_only
def test_undo_takes_back_the_last_action_and_never_an_older_one(scenario):
    _, report = scenario("undo_last")
    # The rename is taken back; the photo trashed before it stays in the trash.
    assert "n0.jpg" in report["after_second_undo"] and "kept.jpg" not in report["after_second_undo"]
    assert "n1.jpg" not in report["after_second_undo"] and report["trash_after_second_undo"] == ["n1.jpg"]
    assert report["third_undo"] == "Nothing to undo"
    assert report["turned"] and report["undo_label_after_rotate"] == ["Undo rotate 90°", "normal"]
    assert report["undo_after_rotate"] == "Undo rotate: 1 file turned back"
    assert report["turned_back_to_the_same_bytes"] and report["trash_after_rotate_undo"] == ["n1.jpg"]
    assert report["undo_label_after_trash"] == ["Undo move to trash", "normal"]


@window_only
def test_an_undo_never_replaces_a_file_and_says_where_the_photo_is(scenario):
    _, report = scenario("undo_last")
    trashed = Path(report["taken_trash_undo"].split("it is still in the trash at ", 1)[1])
    assert report["taken_trash_undo"].startswith("Undo move to trash: 0 files put back, 1 skipped\n"
                                                 "Skipped n5.jpg: a file of that name already exists: ")
    assert trashed.name == "n5.jpg" and trashed.parent.name == "files" and trashed.exists()
    assert report["taken_trash_kept"]
    assert report["taken_rename_undo"] == ("Undo rename: 0 files renamed back, 1 skipped\n"
                                           "Skipped n3.jpg: a file of that name already exists: "
                                           "it is still named moved.jpg")
    assert report["taken_rename_kept"] and report["taken_rename_left"]


@window_only
def test_resize_hides_the_taken_name_choice_in_the_photos_own_folder(scenario):
    _, report = scenario("own_folder")
    assert report["policy_shown"] == [True, True] and not report["note_shown"]
    assert report["policy_shown_in_place"] == [False, False]
    assert report["note_in_place"].startswith("In the photos' own folder each resized picture replaces its original")
    assert report["policy_shown_again"] == [True, True]
    # In Convert the choice still counts there (IMG_1.png becomes IMG_1.jpg, which may be taken).
    assert report["convert_policy_in_place"]
    assert report["convert_note"].startswith("In the photos' own folder, the photo already named .jpg (n0.jpg) "
                                             "is replaced by its conversion")


@window_only
def test_a_relative_output_folder_lands_beside_the_photos(scenario):
    _, report = scenario("own_folder")
    assert report["relative_resize"] == ["n0.jpg"] and not report["written_in_cwd"]


@window_only
def test_quit_during_a_batch_asks_and_waits_for_the_file_in_hand(tmp_path):
    folder = tmp_path / "photos"
    folder.mkdir()
    first = photo(folder / "q00.jpg", COLOURS[0], size=(3000, 2000))
    for number in range(1, 60):
        shutil.copy(first, folder / f"q{number:02d}.jpg")
    output, report = drive(tmp_path, folder, "quitting")
    assert report["quit_question"].startswith("An edit is running (Resize: ")
    assert report["quit_question"].endswith(" of 60 done). Quit when the photo in hand is finished? "
                                            "The rest is not done.")
    assert report["close_button_question"].startswith("An edit is running (Resize: ")
    assert report["running_after_no"]
    assert report["busy_at_close"] is False and "cancelled" in report["summary_at_close"]
    written = sorted((folder / "resized").iterdir())
    assert 0 < len(written) < 60
    for path in written:  # every output whole, under its own name
        assert path.name.startswith("q") and path.suffix == ".jpg"
        with Image.open(path) as picture:
            picture.load()
            assert picture.size == (3000, 2000)


@window_only
def test_a_photo_named_on_the_command_line_opens_in_its_folder(tmp_path):
    folder = tmp_path / "photos"
    folder.mkdir()
    for number, colour in enumerate(COLOURS):
        photo(folder / f"c{number}.jpg", colour)
    _, report = drive(tmp_path, folder / "c3.jpg", "command_line")
    assert report["opened"] == str(folder / "c3.jpg") and report["folder"] == str(folder)
    assert report["cursor"] == "c3.jpg" and report["title"] == "c3.jpg — 4 of 6"


@pytest.mark.parametrize("target, expected", [
    (None, ("HOME", None, None)),
    ("photos", ("photos", None, None)),
    ("photos/a.jpg", ("photos", "photos/a.jpg", None)),
    ("photos/missing.jpg", ("HOME", None, "Not found: photos/missing.jpg")),
])
def test_the_command_line_names_a_folder_a_photo_or_nothing_there(tmp_path, monkeypatch, target, expected):
    (tmp_path / "photos").mkdir()
    photo(tmp_path / "photos" / "a.jpg", COLOURS[0])
    monkeypatch.chdir(tmp_path)  # a relative path is taken from where the viewer was started

    def absolute(text):
        return text if text is None else text.replace("HOME", str(tmp_path / "home")).replace(
            "photos", str(tmp_path / "photos"))

    assert where_to_start(target, lambda: str(tmp_path / "home")) == tuple(absolute(part) for part in expected)


@pytest.mark.parametrize("typed, expected", [
    ("small", "photos/small"),
    ("../beside", "beside"),
    ("~/out", "HOME/out"),
    ("/elsewhere/out", "/elsewhere/out"),
])
def test_a_typed_folder_is_taken_inside_the_photos_folder(tmp_path, monkeypatch, typed, expected):
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.chdir("/")
    sources = [str(tmp_path / "photos" / "a.jpg")]
    want = expected.replace("HOME", str(tmp_path / "home"))
    want = want if os.path.isabs(want) else str(tmp_path / want)
    resize = forms.output_folder({"folder": typed, "in_place": False}, forms.RESIZED_FOLDER, sources)
    copy = forms.check_folder_choice({"folder": typed}, str(tmp_path / "photos"))
    assert resize == want and copy.values["folder"] == want


def test_a_pattern_rename_is_undone_as_a_whole(controller, photos):
    controller.open_folder(str(photos))
    controller.select_all()
    controller.pattern_rename("x_##", 1)
    settle(controller)
    assert [row["name"] for row in controller.model.files][:2] == ["x_01.jpg", "x_02.jpg"]
    assert controller.undo_label() == "Undo rename"
    controller.undo()
    settle(controller)
    assert [row["name"] for row in controller.model.files] == [f"{letter}.jpg" for letter in "abcdef"]
    assert controller.last_batch.summary() == "Undo rename: 6 files renamed back"
