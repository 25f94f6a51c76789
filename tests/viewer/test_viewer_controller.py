"""The controller against the real module: thumbnails, opening, batches and file management."""

import os
import threading
import time
from io import BytesIO
from pathlib import Path

import pytest
from PIL import Image

from viewer_helpers import COLOURS, photo, settle
from viewer_app.controller import Controller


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
    assert controller.thumbs_done == controller.thumbs_total == 7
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
    assert opened.picture.size == (300, 400)  # upright
    assert opened.source == "jpeg bytes"  # turned, so not the file itself
    controller.move(-1)  # the next picture replaces it
    settle(controller)
    assert controller.opened.path == str(photos / "f.jpg") and controller.opened.source == "file"
    assert controller.back() and controller.opened is None
    assert controller.back() and controller.model.path == str(photos.parent)  # Escape again: up


def test_opening_a_broken_file_says_why_and_stays_in_the_grid(controller, photos):
    (photos / "broken.jpg").write_text("not a picture")
    controller.open_folder(str(photos))
    controller.model.click(controller.model.index_of(str(photos / "broken.jpg")))
    controller.open_current()
    settle(controller)
    assert controller.opened is None
    assert "cannot identify image file" in controller.status


def test_folder_errors_leave_the_view_as_it_was(controller, photos):
    controller.open_folder(str(photos))
    assert not controller.open_folder(str(photos / "missing"))
    assert controller.model.path == str(photos)
    assert controller.alerts[-1] == f"Not found: {photos / 'missing'}"


@pytest.mark.parametrize(
    "name, message",
    [
        ("", "bad name"),
        ("Trips", "[Errno 17] File exists: '{folder}/Trips'"),  # the host's own error, passed through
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
        assert created in [row["path"] for row in controller.model.folders]
    else:
        assert created is None and controller.status == message.format(folder=photos)


def test_rotate_keeps_originals_and_refreshes(controller, photos):
    controller.open_folder(str(photos))
    controller.model.click(0)
    controller.model.click(1, extend=True)
    batch = controller.rotate(90, True)
    settle(controller)
    assert batch.error is None and batch.written == [str(photos / "a.jpg"), str(photos / "b.jpg")]
    assert controller.status == "Rotate 90°: 2 files written (a.jpg, b.jpg)"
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
    controller.resize(basis, value, width, height, str(out), "rename")
    settle(controller)
    with Image.open(out / "a.jpg") as written:
        assert written.size == size


def test_a_batch_that_fails_half_way_reports_and_the_viewer_goes_on(controller, photos, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "c.png").write_bytes(b"taken")
    controller.open_folder(str(photos))
    controller.select_all()
    batch = controller.convert("png", 90, str(out), "skip", False)
    settle(controller)
    assert batch.written == [str(out / "a.png"), str(out / "b.png")]
    assert batch.error == f"Already exists: {out / 'c.png'}"
    assert controller.status == f"Convert to png stopped at c.jpg: Already exists: {out / 'c.png'}. 2 files written before."
    assert controller.alerts[-1] == controller.status
    assert (out / "c.png").read_bytes() == b"taken"
    assert not (out / "d.png").exists()
    # The viewer stays usable: the next batch runs.
    batch = controller.convert("PNG", 90, str(out), "rename", True)
    settle(controller)
    assert batch.error is None and len(batch.written) == 6
    assert (out / "c_1.png").exists()
    assert controller.model.files == []  # originals deleted and the folder relisted


def test_an_unsupported_format_shows_the_module_message(controller, photos):
    controller.open_folder(str(photos))
    controller.model.click(0)
    batch = controller.convert("tiff", 90, None, "rename", False)
    settle(controller)
    assert batch.error == "unsupported format" and batch.written == []


def test_one_batch_at_a_time(controller, photos):
    controller.open_folder(str(photos))
    controller.model.click(0)
    release = threading.Event()
    first = controller.start_batch("Slow", lambda path: [release.wait(10) and path])
    assert controller.start_batch("Again", lambda path: [path]) is None
    assert controller.alerts[-1] == "Wait for slow to finish"
    release.set()
    settle(controller)
    assert first.written == [str(photos / "a.jpg")]


def test_rename_one_file(controller, photos):
    controller.open_folder(str(photos))
    assert controller.rename(str(photos / "a.jpg"), "zz.jpg") == str(photos / "zz.jpg")
    assert controller.model.current_path() == str(photos / "zz.jpg")
    assert controller.rename(str(photos / "b.jpg"), "..") is None and controller.status == "bad name"
    assert controller.rename(str(photos / "b.jpg"), "c.jpg") is None
    assert controller.status == f"Already exists: {photos / 'c.jpg'}"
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


def test_delete_removes_only_the_selection(controller, photos):
    controller.open_folder(str(photos))
    controller.model.click(1)
    controller.delete()
    settle(controller)
    assert not (photos / "b.jpg").exists()
    assert [row["name"] for row in controller.model.files] == ["a.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"]
    assert controller.status == "Delete: 1 file deleted (b.jpg)"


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
        assert len(controller.model.files) == 2000 and controller.thumbs_total == 2000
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
        assert len(maker.made) == made_before < 200
        assert controller.thumbs_done == controller.thumbs_total == 1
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
    import viewer_app.controller as module

    monkeypatch.setattr(module, "KEPT_THUMBNAILS", 50)
    maker = SlowMaker()
    maker.gate.set()
    controller = Controller(lib, workers=2, thumbnail_maker=maker)
    try:
        controller.open_folder(str(big_folder))
        settle(controller)  # the whole folder made, the first ones long dropped
        assert controller.thumbnail(0) == ("pending", None)  # kept no longer
        controller.show_cells(range(0, 10))
        settle(controller, until=lambda: all(controller.thumbnail(n)[0] == "ready" for n in range(10)))
        assert controller.pool.pending() == 0
        assert controller.thumbs_done <= controller.thumbs_total
    finally:
        controller.close()
