"""The folder on show is watched: what another program adds, removes or renames appears without F5,
a burst as one listing or a few, a file being copied in once it is complete."""

import errno
import os
import json
import queue
import subprocess
import sys
import textwrap

import pytest
from watchdog.observers import Observer
from viewer_helpers import VIEWER, photo, settle

from keeper_driver import drive
from viewer_app.control.controller import Controller
from viewer_app.files.folder_watch import FolderWatch, Settling
from viewer_app.ui import xvfb

needs_display = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))


class Clock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


@pytest.mark.parametrize("events, checks", [
    ([], [(5.0, False)]),
    ([0.0], [(0.3, False), (0.4, True)]),
    ([0.0, 0.3, 0.6], [(0.9, False), (1.0, True)]),  # each event waits for quiet again
    ([0.1 * n for n in range(30)], [(1.9, False), (2.0, True)]),  # a stream is still listed every 2 s
])
def test_settling_lists_once_events_stop_or_after_the_longest_wait(events, checks):
    clock = Clock()
    settling = Settling(0.4, 2.0, clock)
    for at, due in [(at, None) for at in events] + checks:
        clock.now = at
        if due is None:
            settling.event()
        else:
            assert settling.due() is due, at


def test_a_watch_posts_once_until_taken_and_follows_the_folder(tmp_path):
    results = queue.Queue()
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir(), second.mkdir()
    watch = FolderWatch(results)
    try:
        assert watch.follow(str(first))
        for number in range(200):
            (first / f"n{number}.jpg").write_bytes(b"x")
        assert results.get(timeout=5) == ("folder_changed", str(first))
        assert results.empty()  # one message until the Tk side takes it
        # Moved on before the message is taken: the rest of the burst in the folder left behind, still
        # being dispatched on a busy machine, must not post once it is.
        assert watch.follow(str(second))
        watch.taken()
        (first / "late.jpg").write_bytes(b"x")
        (second / "here.jpg").write_bytes(b"x")
        assert results.get(timeout=5) == ("folder_changed", str(second))
    finally:
        watch.close()


# A child whose every file descriptor is taken: the kernel refuses it an inotify instance.
NO_DESCRIPTORS_LEFT = textwrap.dedent("""
    import json, os, queue, resource, sys
    sys.path.insert(0, sys.argv[2])
    from viewer_app.files.folder_watch import FolderWatch
    watch = FolderWatch(queue.Queue())
    watch.follow(os.path.dirname(sys.argv[1]))  # the observer and its threads up, as in the viewer
    watch.stop()
    resource.setrlimit(resource.RLIMIT_NOFILE, (64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    held = []
    try:
        while True:
            held.append(os.open("/dev/null", os.O_RDONLY))
    except OSError:
        pass
    watched = watch.follow(sys.argv[1])
    print(json.dumps({"watched": watched, "problem": watch.problem}))
""")


def test_a_folder_that_cannot_be_watched_is_said_and_f5_still_lists_it(tmp_path, home, lib):
    folder = tmp_path / "photos"
    folder.mkdir()
    child = subprocess.run([sys.executable, "-c", NO_DESCRIPTORS_LEFT, str(folder), str(VIEWER)],
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    refused = json.loads(child.stdout)
    assert refused["watched"] is False and refused["problem"], refused

    class Refusing(Observer):  # the same refusal inside the viewer, whose own descriptors must stay usable
        def schedule(self, *args, **kwargs):
            raise OSError(errno.EMFILE, "inotify instance limit reached")

    controller = Controller(lib, workers=1)
    controller.watch = FolderWatch(controller.results, Refusing)
    try:
        controller.open_folder(str(folder))
        assert "not watched" in controller.status and "F5" in controller.status
        photo(folder / "new.jpg", (1, 2, 3))
        controller.refresh()
        settle(controller)
        assert [row["name"] for row in controller.model.files] == ["new.jpg"]
    finally:
        controller.close()


BURST = textwrap.dedent("""
    import os, shutil, sys
    folder = sys.argv[1]
    source = os.path.join(folder, "a00.jpg")
    for number in range(1000):
        shutil.copyfile(source, os.path.join(folder, f"n{number:04}.jpg"))
    os.rename(os.path.join(folder, "a01.jpg"), os.path.join(folder, "z_renamed.jpg"))
    os.unlink(os.path.join(folder, "a02.jpg"))
""")

# Copied in slowly, in pieces, as from a card reader: the events stop only when it is complete.
SLOW_COPY = textwrap.dedent("""
    import os, sys, time
    folder = sys.argv[1]
    data = open(os.path.join(folder, "a00.jpg"), "rb").read()
    with open(os.path.join(folder, "slow.jpg"), "wb") as copy:
        for start in range(0, len(data), len(data) // 8 + 1):
            copy.write(data[start:start + len(data) // 8 + 1])
            copy.flush()
            time.sleep(0.15)
""")


@needs_display
def test_changes_by_another_program_appear_in_the_window(tmp_path):
    parent = tmp_path / "parent"
    folder = parent / "photos"
    folder.mkdir(parents=True)
    for number in range(40):
        photo(folder / f"a{number:02}.jpg", (number * 6, 100, 200), size=(640, 480))
    report, _ = drive(tmp_path, folder, "watched", {
        "burst": BURST, "count_after_burst": 40 + 1000 - 1,
        "slow_copy": SLOW_COPY, "slow_name": "slow.jpg",
    })
    names = report["names_after_burst"]
    assert "z_renamed.jpg" in names and "a01.jpg" not in names and "a02.jpg" not in names
    assert sum(name.startswith("n") for name in names) == 1000
    assert 1 <= report["burst_listings"] <= 5, report["burst_listings"]
    assert report["selected_after"] == report["selected_before"]
    assert report["top_after"] == report["top_before"]

    assert report["slow_row_size"] == (folder / "a00.jpg").stat().st_size
    assert report["slow_thumbnail"] == "ready"
    assert 1 <= report["slow_listings"] <= 2, report["slow_listings"]

    assert report["watching"] == str(parent)
    assert "in_parent.jpg" in report["parent_names"]
    assert report["parent_listings"] and set(report["parent_listings"]) == {str(parent)}


def test_a_sidecar_or_a_temporary_written_is_no_change_to_list_but_a_photo_is(tmp_path):
    results = queue.Queue()
    watch = FolderWatch(results)
    try:
        assert watch.follow(str(tmp_path))
        (tmp_path / ".tovrel-0123456789").write_bytes(b"<x:xmpmeta/>")  # a rating's sidecar, written whole
        os.rename(tmp_path / ".tovrel-0123456789", tmp_path / "IMG_1.JPG.xmp")
        (tmp_path / "IMG_1.xmp").write_bytes(b"<x:xmpmeta/>")
        with pytest.raises(queue.Empty):
            results.get(timeout=1)
        (tmp_path / "IMG_2.JPG").write_bytes(b"x")
        assert results.get(timeout=5) == ("folder_changed", str(tmp_path))
    finally:
        watch.close()


def test_reading_the_folder_s_photos_wakes_no_watcher_but_a_new_one_does(tmp_path, monkeypatch):
    """Every photo is read by the viewer's own workers: inotify is not asked for opens and closes
    after reading, so those reads cost watchdog's threads nothing."""
    import time

    from viewer_app.files import folder_watch

    seen, passed_on = [], folder_watch._Poster.on_any_event
    monkeypatch.setattr(folder_watch._Poster, "on_any_event",
                        lambda poster, event: seen.append(event.event_type) or passed_on(poster, event))
    folder = tmp_path / "photos"
    folder.mkdir()
    photo(folder / "a.jpg", (10, 20, 30))
    results = queue.Queue()
    watch = FolderWatch(results)
    try:
        assert watch.follow(folder)
        for _ in range(50):
            (folder / "a.jpg").read_bytes()
        photo(folder / "b.jpg", (30, 20, 10))  # then a change, which comes through
        assert results.get(timeout=10) == ("folder_changed", str(folder))
        deadline = time.monotonic() + 10
        while "closed" not in seen and time.monotonic() < deadline:
            time.sleep(0.02)
    finally:
        watch.close()
    assert "created" in seen and "closed" in seen
    assert not {"opened", "closed_no_write"} & set(seen)
