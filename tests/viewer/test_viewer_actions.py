"""Actions name their photos: the cursor keeps its photo through a relist, a batch acts on what was
chosen when it was asked for, renames are followed, and no stale thumbnail or picture is shown."""

import os
import threading
from io import BytesIO

import pytest
from PIL import Image

import mounts
from viewer_helpers import COLOURS, photo, settle

RED, BLUE = COLOURS[0], COLOURS[2]


def halves(path, left, right, size=(320, 160), pad_to=None):
    """A photo whose left and right halves differ, so that a turn or a stale copy shows; padded
    after its end with zeros to `pad_to` bytes, so that two versions can have one size."""
    picture = Image.new("RGB", size, right)
    picture.paste(left, (0, 0, size[0] // 2, size[1]))
    data = BytesIO()
    exif = Image.Exif()
    exif[0x0112] = 1  # as a camera writes it: a lossless turn changes this entry
    picture.save(data, "JPEG", quality=92, exif=exif.tobytes())
    payload = data.getvalue()
    path.write_bytes(payload + b"\0" * ((pad_to or len(payload)) - len(payload)))
    return len(payload)


def left_colour(jpeg):
    with Image.open(BytesIO(jpeg)) as picture:
        picture = picture.convert("RGB")
        return picture.getpixel((picture.width // 8, picture.height // 2))


def close(a, b, tolerance=40):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


@pytest.mark.parametrize("at, removed, expected", [
    ("c.jpg", ["c.jpg"], "d.jpg"),  # the next one in the order shown
    ("c.jpg", ["c.jpg", "d.jpg", "e.jpg"], "f.jpg"),
    ("f.jpg", ["f.jpg"], "e.jpg"),  # the last one gone: the one before
    ("f.jpg", ["d.jpg", "e.jpg", "f.jpg"], "c.jpg"),
    ("e.jpg", ["a.jpg", "b.jpg"], "e.jpg"),  # still there at another index
])
def test_after_a_relist_the_cursor_stays_on_its_photo_or_goes_to_its_neighbour(controller, photos, at, removed,
                                                                               expected):
    controller.open_folder(str(photos))
    controller.click(controller.model.index_of(str(photos / at)))
    for name in removed:
        os.remove(photos / name)
    controller.refresh()  # as F5 or the folder watcher lists it again
    changed = settle(controller)
    assert controller.model.current_path() == str(photos / expected)
    assert controller.model.selection() == [str(photos / expected)]
    assert ("cursor" in changed) == (expected != at)  # the grid scrolls to a neighbour, else stays


def test_a_batch_that_changed_no_file_leaves_the_undo_of_the_one_that_did(controller, photos, trash_home):
    controller.open_folder(str(photos))
    controller.click(1)
    controller.delete()
    settle(controller)
    again = controller.delete([str(photos / "b.jpg")])  # pressed again on the photo already gone
    settle(controller)
    assert again.written == [] and len(again.skipped) == 1
    assert controller.undo_label() == "Undo move to trash"
    controller.undo()
    settle(controller)
    assert (photos / "b.jpg").exists()


def test_a_second_batch_is_refused_while_the_first_runs_and_acts_on_nothing(controller, photos):
    controller.open_folder(str(photos))
    controller.click(0)
    gate, stepped = threading.Event(), []
    controller.start_batch("Held", lambda path: [gate.wait(10) and path])
    assert controller.start_batch("Again", lambda path: stepped.append(path) or [path]) is None
    assert controller.status == "Again: not started, Held is still running (Escape cancels it)"
    gate.set()
    settle(controller)
    assert stepped == [] and controller.last_action.label == "Held"


def test_a_trashed_photo_whose_name_is_not_utf8_comes_back(controller, photos, trash_home):
    name = os.fsdecode(b"caf\xe9.jpg")
    photo(photos / name, RED)
    controller.open_folder(str(photos))
    controller.click(controller.model.index_of(str(photos / name)))
    controller.delete()
    settle(controller)
    assert not (photos / name).exists()
    controller.undo()
    settle(controller)
    assert (photos / name).exists() and controller.last_batch.written == [str(photos / name)]


@pytest.mark.parametrize("rename", ["one", "pattern"])
def test_the_photo_on_show_follows_its_rename(controller, photos, rename):
    controller.open_folder(str(photos))
    controller.click(1)
    controller.open_current()
    settle(controller)
    if rename == "one":
        new = controller.rename(str(photos / "b.jpg"), "renamed.jpg")
        # At once, before the folder is listed again: a key pressed now acts on the new name.
        assert controller.opened.path == new and controller.model.selection() == [new]
    else:
        new = str(photos / "b_1.jpg")
        controller.pattern_rename("[%N]_#", 1, [str(photos / "b.jpg")])
    settle(controller)
    assert controller.opened.path == new and controller.model.current_path() == new
    assert controller.opened.info["name"] == os.path.basename(new)
    controller.undo()  # the old name given back: followed as well
    settle(controller)
    assert controller.opened.path == controller.model.current_path() == str(photos / "b.jpg")


def test_a_second_change_within_the_same_second_and_size_gets_a_new_thumbnail(controller, tmp_path):
    folder = tmp_path / "same_second"
    folder.mkdir()
    target = folder / "twice.jpg"
    size = halves(target, RED, BLUE) + 64
    halves(target, RED, BLUE, pad_to=size)
    second = int(os.stat(target).st_mtime) * 10**9
    os.utime(target, ns=(second, second + 1000))
    controller.open_folder(str(folder))
    controller.show_cells([0])
    settle(controller, lambda: controller.thumbnail(0)[0] == "ready")
    assert close(left_colour(controller.thumbnail(0)[1]), RED)
    halves(target, BLUE, RED, pad_to=size)  # another program writes it again in that second
    os.utime(target, ns=(second, second + 2000))
    controller.refresh()
    settle(controller)
    controller.show_cells([0])
    settle(controller, lambda: controller.thumbnail(0)[0] == "ready")
    assert close(left_colour(controller.thumbnail(0)[1]), BLUE)


def test_two_turns_within_one_tick_of_a_coarse_clock_show_the_second(controller):
    # Inodes of 128 bytes keep whole seconds, as a FAT card keeps two.
    with mounts.loop_image("ext4", make_options=("-I", "128")) as disk:
        folder = disk / "DCIM"
        folder.mkdir()
        target = folder / "TURN.JPG"
        halves(target, RED, BLUE)
        controller.open_folder(str(folder))
        controller.click(0)
        times, lefts = [os.stat(target).st_mtime_ns], []
        for _ in range(2):  # mostly within one second: the clock's tick
            controller.rotate(180, True)
            settle(controller)
            times.append(os.stat(target).st_mtime_ns)
            controller.show_cells([0])
            settle(controller, lambda: controller.thumbnail(0)[0] == "ready")
            lefts.append(left_colour(controller.thumbnail(0)[1]))
        # A time the clock did not move on from is moved on, so the module's thumbnail cache,
        # kept by that time and the size, does not give the first turn's picture back.
        assert times[0] < times[1] < times[2]
        assert close(lefts[0], BLUE) and close(lefts[1], RED)  # upside down, then upright again


def test_a_lossless_turn_of_the_photo_on_show_shows_it_turned(controller, tmp_path):
    folder = tmp_path / "turn"
    folder.mkdir()
    halves(folder / "turn.jpg", RED, BLUE, size=(1600, 800))  # larger than the view: decoded fitted
    controller.open_folder(str(folder))
    controller.click(0)
    controller.open_current()
    settle(controller)
    assert controller.opened.size == (1600, 800)
    controller.rotate(90, True)
    settle(controller)
    width, height = controller.opened.picture.size
    assert controller.opened.size == (800, 1600) and height > width
    assert controller.status == "turn.jpg: 800 × 1600"
    assert (controller.opened.info["width"], controller.opened.info["height"]) != (0, 0)


# Each key that lists the folder again, as the window calls it, and what the listing then shows.
RELISTING_KEYS = {
    "F5": (lambda ctl, folder: ctl.refresh(), lambda ctl, folder: ctl.model.path == str(folder)),
    "Show hidden": (lambda ctl, folder: ctl.set_hidden(True),
                    lambda ctl, folder: ctl.model.index_of(str(folder / ".hidden.jpg")) is not None),
    "New folder": (lambda ctl, folder: ctl.make_folder("New"),
                   lambda ctl, folder: "New" in [row["name"] for row in ctl.model.folders]),
    "F2": (lambda ctl, folder: ctl.rename(str(folder / "b.jpg"), "renamed.jpg"),
           lambda ctl, folder: ctl.model.index_of(str(folder / "renamed.jpg")) is not None),
    "Escape": (lambda ctl, folder: ctl.back(), lambda ctl, folder: ctl.model.path == str(folder.parent)),
}


@pytest.mark.parametrize("key", RELISTING_KEYS)
def test_a_key_that_lists_the_folder_again_lists_it_off_the_event_loop(controller, photos, lib, monkeypatch, key):
    controller.open_folder(str(photos))
    controller.click(1)
    press, listed = RELISTING_KEYS[key]
    on_the_loop, list_dir = [], lib.list_dir

    def watched(*args, **kwargs):
        on_the_loop.append(threading.current_thread() is threading.main_thread())
        return list_dir(*args, **kwargs)

    monkeypatch.setattr(lib, "list_dir", watched)
    press(controller, photos)
    settle(controller, lambda: controller.idle() and listed(controller, photos))
    assert on_the_loop and not any(on_the_loop)


def test_the_pattern_check_runs_on_any_thread_from_what_was_listed(controller, photos):
    controller.open_folder(str(photos))
    controller.select_all()
    preview = controller.pattern_previewer()
    rows = []
    worker = threading.Thread(target=lambda: rows.extend(preview("[%N]_#", 1)))
    worker.start()
    worker.join(10)
    assert [name for _, name, _ in rows] == [f"{letter}_{n}.jpg" for n, letter in enumerate("abcdef", 1)]
    assert controller.pattern_preview("b", 1)[0][2] == "name taken"


def test_a_limit_the_viewer_cannot_use_is_said_at_start(home, lib, tmp_path, monkeypatch):
    from viewer_app.control.controller import Controller

    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path))
    settings = tmp_path / "tovrel_image_viewer" / "settings.json"
    settings.parent.mkdir()
    settings.write_text('{"thumbnail_cache_limit_mb": NaN}')
    made = Controller(lib, workers=1)
    try:
        assert any("thumbnail_cache_limit_mb must be a number of megabytes, not nan" in str(alert)
                   for alert in made.alerts)
    finally:
        made.close()
