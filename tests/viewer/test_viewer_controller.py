"""The controller against the real module: thumbnails, opening, batches and file management."""

import os
import threading
import time
from io import BytesIO
from pathlib import Path

import pytest
from PIL import Image

from viewer_helpers import COLOURS, photo, settle
from viewer_app.control.controller import Controller


def colour_of(jpeg):
    with Image.open(BytesIO(jpeg)) as picture:
        return picture.convert("RGB").getpixel((picture.width // 2, picture.height // 2))


def close(a, b, tolerance=12):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def test_thumbnails_arrive_and_failures_keep_their_reason(controller, photos):
    (photos / "broken.jpg").write_text("not a picture")
    assert controller.open_folder(str(photos))
    settle(controller)
    model = controller.model
    assert len(model.files) == 7
    for index, row in enumerate(model.files):
        state, payload = controller.thumbnail(index)
        if row["name"] == "broken.jpg":
            assert state == "failed" and "cannot identify image file" in payload
        else:
            assert state == "ready"
            assert close(colour_of(payload), COLOURS["abcdef".index(row["name"][0])])


def test_opening_gives_the_picture_and_its_information(controller, photos):
    photo(photos / "g.jpg", (10, 200, 10), size=(400, 300), orientation=6)
    controller.open_folder(str(photos))
    controller.model.click(controller.model.index_of(str(photos / "g.jpg")))
    assert controller.open_current()
    changed = settle(controller)
    opened = controller.opened
    assert "opened" in changed and opened.error is None
    assert opened.info["size"] == os.stat(photos / "g.jpg").st_size
    assert opened.picture.size == opened.size == (300, 400)  # upright
    controller.move(-1)  # the next picture replaces it
    settle(controller)
    assert controller.opened.path == str(photos / "f.jpg") and controller.opened.info["name"] == "f.jpg"
    assert controller.back() and controller.opened is None
    assert controller.back() and controller.listing[0] == str(photos.parent)  # Escape again: up, off the loop
    settle(controller)
    assert controller.model.path == str(photos.parent)


def test_opening_a_broken_file_says_why_and_stays_in_the_grid(controller, photos):
    (photos / "broken.jpg").write_text("not a picture")
    controller.open_folder(str(photos))
    controller.model.click(controller.model.index_of(str(photos / "broken.jpg")))
    controller.open_current()
    settle(controller)
    assert controller.opened is None
    assert controller.status == "Could not open broken.jpg: it is not a picture this viewer can read"


def test_folder_errors_leave_the_view_as_it_was(controller, photos):
    controller.open_folder(str(photos))
    assert not controller.open_folder(str(photos / "missing"))
    assert controller.model.path == str(photos)
    assert str(controller.alerts[-1]) == f"Not found: {photos / 'missing'}"


@pytest.mark.parametrize(
    "name, message",
    [
        ("", "Could not make the folder: that name cannot be used|ValueError: bad name"),
        # The host's own error, in words, and word for word behind Details.
        ("Trips", "Could not make the folder Trips: a file of that name already exists"
                  "|FileExistsError: [Errno 17] File exists: '{folder}/Trips'"),
        ("new/", None),
        (".cache", None),
    ],
)
def test_new_folder(controller, photos, name, message):
    controller.open_folder(str(photos))
    created = controller.make_folder(name)
    if message is None:
        assert Path(created).is_dir()
        controller.set_hidden(True)
        settle(controller)
        assert created in [row["path"] for row in controller.model.folders]
    else:
        text, details = message.format(folder=photos).split("|")
        assert created is None and controller.status == text and controller.alerts[-1].details == details


def test_rotating_pixels_keeps_originals_and_refreshes(controller, photos):
    controller.open_folder(str(photos))
    controller.model.click(0)
    controller.model.click(1, extend=True)
    batch = controller.rotate(90, True, pixels=True)
    settle(controller)
    assert not batch.skipped and batch.written == [str(photos / "a.jpg"), str(photos / "b.jpg")]
    assert controller.status == "Rotate 90°: 2 files written"
    with Image.open(photos / "a.jpg") as turned:
        assert turned.size == (240, 320)
    assert sorted(os.listdir(photos / "OXA originals")) == ["a.jpg", "b.jpg"]
    assert "OXA originals" in [row["name"] for row in controller.model.folders]
    settle(controller)  # the turned files get new thumbnails
    assert controller.thumbnail(0)[0] == "ready"


@pytest.mark.parametrize(
    "basis, value, width, height, size",
    [
        ("percent", 50, None, None, (160, 120)),
        ("long", 100, None, None, (100, 75)),
        ("short", 60, None, None, (80, 60)),
        ("width", 64, None, None, (64, 48)),
        ("height", 30, None, None, (40, 30)),
        ("resolution", 0, 50, 20, (50, 20)),
    ],
)
def test_resize_into_another_folder(controller, photos, tmp_path, basis, value, width, height, size):
    out = tmp_path / "out"
    controller.open_folder(str(photos))
    controller.model.click(0)
    controller.resize(basis, value, width, height, str(out), "rename", dont_enlarge=False)
    settle(controller)
    with Image.open(out / "a.jpg") as written:
        assert written.size == size


def test_a_resize_too_large_for_any_encoder_is_refused_per_file(controller, photos, tmp_path):
    controller.open_folder(str(photos))
    controller.model.click(0)
    batch = controller.resize("percent", 30000, None, None, str(tmp_path / "out"), "rename", dont_enlarge=False)
    settle(controller)
    assert batch.written == [] and batch.skipped[0][1].text == (
        "Could not resize a.jpg: it would become 96,000 × 72,000 px, too large: at most 65,535 px a side")


def test_a_failing_file_is_skipped_and_the_batch_goes_on(controller, photos, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "c.png").write_bytes(b"taken")
    (photos / "cc.jpg").write_text("not a picture")
    controller.open_folder(str(photos))
    controller.select_all()
    batch = controller.convert("png", 90, str(out), "skip", False)
    settle(controller)
    assert batch.written == [str(out / f"{name}.png") for name in "abdef"]
    assert [(Path(path).name, problem.text) for path, problem in batch.skipped] == [
        ("c.jpg", "Could not convert c.jpg: a file of that name already exists"),
        ("cc.jpg", "Could not convert cc.jpg: it is not a picture this viewer can read"),
    ]
    assert controller.status == "Convert to png: 5 files written, 2 skipped"
    report = str(controller.alerts[-1])
    assert "Skipped c.jpg: a file of that name already exists" in report and "[Errno" not in report
    assert f"FileExistsError: Already exists: {out / 'c.png'}" in controller.alerts[-1].details
    assert (out / "c.png").read_bytes() == b"taken"


def test_converted_originals_go_to_the_trash_not_away(controller, photos, trash_home):
    controller.open_folder(str(photos))
    controller.model.click(0)
    controller.convert("png", 90, None, "rename", True)
    settle(controller)
    assert (photos / "a.png").exists() and not (photos / "a.jpg").exists()
    assert (trash_home / "files" / "a.jpg").exists()


def test_an_unsupported_format_shows_the_module_message(controller, photos):
    controller.open_folder(str(photos))
    controller.model.click(0)
    batch = controller.convert("tiff", 90, None, "rename", False)
    settle(controller)
    assert batch.written == [] and batch.skipped[0][1].text == "Could not convert a.jpg: that format cannot be written"


def test_an_edit_asked_for_while_one_runs_is_refused_and_cancel_stops_between_files(controller, photos):
    controller.open_folder(str(photos))
    controller.select_all()
    release = threading.Event()
    done = []
    first = controller.start_batch("Slow", lambda path: [release.wait(10) and done.append(path) or path])
    assert controller.start_batch("Again", lambda path: [path]) is None
    assert controller.status == "Again: not started, Slow is still running (Escape cancels it)"
    release.set()
    settle(controller)
    assert first.written == [str(photos / f"{n}.jpg") for n in "abcdef"]
    assert controller.last_action.label == "Slow"
    gate = threading.Event()
    third = controller.start_batch("Held", lambda path: [gate.wait(10) and path])
    time.sleep(0.05)
    assert controller.cancel()
    gate.set()
    settle(controller)
    assert len(third.written) == 1 and third.summary() == "Held: 1 file written, cancelled, 5 not done"


def test_a_big_folder_is_listed_off_the_event_loop(controller, photos):
    controller.request_folder(str(photos))
    assert controller.listing is not None and controller.status == f"Listing {photos}…"
    settle(controller)
    assert controller.listing is None and len(controller.model.files) == 6
    controller.request_folder(str(photos / "missing"))
    settle(controller)
    assert controller.model.path == str(photos) and str(controller.alerts[-1]) == f"Not found: {photos / 'missing'}"


def test_rename_one_file(controller, photos):
    controller.open_folder(str(photos))
    assert controller.rename(str(photos / "a.jpg"), "zz.jpg") == str(photos / "zz.jpg")
    assert controller.model.current_path() == str(photos / "zz.jpg")
    assert controller.rename(str(photos / "b.jpg"), "..") is None
    assert controller.status == "Could not rename b.jpg: that name cannot be used"
    assert controller.rename(str(photos / "b.jpg"), "c.jpg") is None
    assert controller.status == "Could not rename b.jpg: a file of that name already exists"
    assert controller.alerts[-1].details == f"FileExistsError: Already exists: {photos / 'c.jpg'}"
    assert (photos / "b.jpg").exists()


def test_pattern_preview_and_rename(controller, photos):
    controller.open_folder(str(photos))
    controller.model.click(0)
    controller.model.click(2, extend=True)
    preview = controller.pattern_preview("[%P]_[%N]_##", 7)
    assert [name for _, name, _ in preview] == ["photos_a_07.jpg", "photos_b_08.jpg", "photos_c_09.jpg"]
    assert all(problem is None for _, _, problem in preview)
    clash = controller.pattern_preview("same", 1)
    assert [problem for _, _, problem in clash] == [None, "same name as a.jpg", "same name as a.jpg"]
    assert controller.pattern_preview("d", 1, [str(photos / "a.jpg")])[0][2] == "name taken"
    assert controller.pattern_rename("same") is None and not (photos / "same.jpg").exists()
    controller.pattern_rename("[%N]_##", 1)
    settle(controller)
    assert sorted(row["name"] for row in controller.model.files) == [
        "a_01.jpg", "b_02.jpg", "c_03.jpg", "d.jpg", "e.jpg", "f.jpg"]


def test_delete_goes_to_the_trash_and_undo_puts_it_back(controller, photos, trash_home):
    trash = trash_home
    controller.open_folder(str(photos))
    controller.model.click(1)
    controller.delete()
    settle(controller)
    assert not (photos / "b.jpg").exists() and (trash / "files" / "b.jpg").exists()
    assert "Path=" + str(photos / "b.jpg") in (trash / "info" / "b.jpg.trashinfo").read_text()
    assert controller.status == "Move to trash: 1 file moved to the trash"
    controller.undo()
    settle(controller)
    assert (photos / "b.jpg").exists() and not (trash / "info" / "b.jpg.trashinfo").exists()
    assert "b.jpg" in [row["name"] for row in controller.model.files]
    controller.delete_permanently([str(photos / "c.jpg")])
    settle(controller)
    assert not (photos / "c.jpg").exists() and not (trash / "files" / "c.jpg").exists()



@pytest.mark.parametrize("act, converted", [
    (lambda controller: controller.delete(), False),
    (lambda controller: controller.convert("png", 90, None, "rename", True), True),
], ids=["delete", "convert"])
def test_what_the_trash_refuses_is_offered_for_a_permanent_delete(controller, photos, trash_home, act, converted):
    trash_home.parent.mkdir(parents=True)
    trash_home.write_text("not a folder")  # the trash cannot be made: every file is refused
    controller.open_folder(str(photos))
    controller.model.click(0)
    controller.model.click(2, extend=True)
    act(controller)
    settle(controller)
    assert controller.trash_refused == [str(photos / name) for name in ("a.jpg", "b.jpg", "c.jpg")]
    assert controller.trash_refused_converted is converted
    assert all((photos / name).exists() for name in ("a.jpg", "b.jpg", "c.jpg"))


def test_a_failure_other_than_the_trash_offers_no_permanent_delete(controller, photos, trash_home):
    controller.open_folder(str(photos))
    controller.model.click(0)
    (photos / "a.jpg").unlink()  # gone before the trash is asked: not the trash's refusal
    controller.delete()
    settle(controller)
    assert controller.last_batch.skipped and controller.trash_refused == []

class SlowMaker:
    """Stands in for thumbnail_bytes: records the order of requests and can hold the workers."""

    def __init__(self):
        self.made = []
        self.gate = threading.Event()
        self.lock = threading.Lock()

    def __call__(self, path, edge):
        self.gate.wait(10)
        time.sleep(0.002)  # a real thumbnail takes a while; the queue is never drained at once
        with self.lock:
            self.made.append(path)
        return b"jpeg"


@pytest.fixture
def big_folder(tmp_path):
    folder = tmp_path / "big"
    folder.mkdir()
    for number in range(2000):
        (folder / f"img{number:04d}.jpg").write_bytes(b"")
    return folder


def test_two_thousand_files_open_at_once_visible_first(lib, big_folder, tmp_path):
    maker = SlowMaker()
    controller = Controller(lib, workers=1, thumbnail_maker=maker)
    try:
        started = time.monotonic()
        controller.open_folder(str(big_folder))
        assert time.monotonic() - started < 5  # nothing is made before the folder shows
        assert len(controller.model.files) == 2000
        visible = range(1500, 1520)
        controller.show_cells(visible)
        maker.gate.set()
        settle(controller, until=lambda: len(maker.made) >= 40)
        wanted = {controller.model.files[n]["path"] for n in visible}
        assert wanted <= set(maker.made[:21])  # at most one was already in a worker's hands
        # Changing folder drops what is still queued.
        other = tmp_path / "other"
        other.mkdir()
        photo(other / "x.jpg", (1, 2, 3))
        controller.open_folder(str(other))
        settle(controller)
        made_before = len(maker.made)
        time.sleep(0.2)
        assert len(maker.made) == made_before < 300
        assert controller.thumbnail(0)[0] == "ready"
    finally:
        controller.close()


def test_descending_order_requeues_in_the_new_order(lib, big_folder):
    maker = SlowMaker()
    controller = Controller(lib, workers=1, thumbnail_maker=maker)
    try:
        controller.open_folder(str(big_folder))
        controller.set_order("name", True)
        maker.gate.set()
        settle(controller, until=lambda: len(maker.made) >= 5)
        first = str(big_folder / "img0000.jpg")  # perhaps already in the worker's hands
        made = [path for path in maker.made if path != first]
        assert made[:4] == [str(big_folder / f"img{n:04d}.jpg") for n in (1999, 1998, 1997, 1996)]
    finally:
        controller.close()


def test_thumbnails_dropped_from_memory_are_made_again_when_shown(lib, big_folder, monkeypatch):
    import viewer_app.control.thumbnails as module

    monkeypatch.setattr(module, "THUMBNAIL_BUDGET", 50 * len(b"jpeg"))  # fifty of the stand-in thumbnails
    maker = SlowMaker()
    maker.gate.set()
    controller = Controller(lib, workers=2, thumbnail_maker=maker)
    try:
        controller.open_folder(str(big_folder))
        settle(controller)  # the folder's first cells made, the first ones long dropped
        assert controller.thumbnail(0) == ("pending", None)  # kept no longer
        controller.show_cells(range(0, 10))
        settle(controller)
        assert all(controller.thumbnail(n)[0] == "ready" for n in range(10))
    finally:
        controller.close()
