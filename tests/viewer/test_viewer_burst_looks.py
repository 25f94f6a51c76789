"""The looks of a folder are made in worker processes and posted in batches; a folder listed
again costs only its changed photos, and a newer request replaces the rest of an older one."""

import os
import queue

from PIL import Image

from test_viewer_bursts import scene, shoot
from viewer_app.media.bursts import stack_bursts
from viewer_app.work.burst_looks import BurstLooks


def listed(folder, taken):
    rows = []
    for path in sorted(folder.iterdir()):
        status = os.stat(path)
        rows.append((str(path), status.st_mtime_ns, status.st_size, taken.get(path.name)))
    return rows


def collect(results, ticket, timeout=120):
    """The looks posted for ticket until it is done; what other tickets posted is dropped."""
    looks = []
    while True:
        message = results.get(timeout=timeout)
        if message[1] != ticket:
            continue
        if message[0] == "looks done":
            return looks
        looks += message[2]


def test_looks_come_from_the_workers_and_are_kept_for_the_next_listing(tmp_path):
    taken = {"a.jpg": 1.0, "b.jpg": 1.2, "c.jpg": 30.0}
    shoot(tmp_path / "a.jpg", scene("street"), 1.0, blur=3)
    shoot(tmp_path / "b.jpg", scene("street", shift=4), 1.2)
    shoot(tmp_path / "c.jpg", scene("beach"), 30.0)
    results = queue.Queue()
    reader = BurstLooks(results)
    try:
        reader.read(1, listed(tmp_path, taken))
        looks = collect(results, 1)
        assert sorted(look.path for look in looks) == [str(tmp_path / name) for name in ("a.jpg", "b.jpg", "c.jpg")]
        assert [stack.paths for stack in stack_bursts(looks)] == [
            (str(tmp_path / "b.jpg"), str(tmp_path / "a.jpg")), (str(tmp_path / "c.jpg"),)]
        # Listed again with one photo changed: the two others come from what was kept, at once.
        Image.new("RGB", (64, 48), (10, 200, 10)).save(tmp_path / "c.jpg")
        reader.read(2, listed(tmp_path, taken))
        first = results.get(timeout=10)
        assert first[:2] == ("looks", 2) and sorted(look.path for look in first[2]) == [
            str(tmp_path / "a.jpg"), str(tmp_path / "b.jpg")]
        again = first[2] + collect(results, 2)
        assert len(again) == 3 and [stack.paths for stack in stack_bursts(again)][-1] == (str(tmp_path / "c.jpg"),)
    finally:
        reader.close()


def test_a_newer_request_replaces_what_is_left_of_the_older(tmp_path):
    for index in range(12):
        shoot(tmp_path / f"p{index:02d}.jpg", scene("street", shift=index), float(index))
    results = queue.Queue()
    reader = BurstLooks(results)
    try:
        reader.read(1, listed(tmp_path, {}))
        reader.read(2, listed(tmp_path, {})[:2])
        assert len(collect(results, 2)) == 2  # ticket 1's remainder was never waited for
        reader.read(3, listed(tmp_path, {}))
    finally:
        reader.close()
    assert not reader.running  # closed in the middle of a folder: its thread and processes end
