"""The looks of a folder are made in worker processes and posted in batches; a folder listed
again costs only its changed photos, a newer request replaces the rest of an older one, and
workers that cannot be had end the request rather than leave it open for ever."""

import os
import queue
import subprocess
import sys

from PIL import Image

import thumbnail_makers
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


SPAWN_REFUSED = """
import os, queue, resource, sys
sys.path[:0] = {paths!r}
from viewer_app.work.burst_looks import BurstLooks
results = queue.Queue()
reader = BurstLooks(results)
# No descriptor left for the pool's pipes: its processes cannot be spawned.
resource.setrlimit(resource.RLIMIT_NOFILE, (len(os.listdir("/proc/self/fd")) - 1, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
reader.read(1, {photos!r})
while True:
    message = results.get(timeout=60)
    print(repr(message[:1] + message[2:] if message[0] == "looks failed" else message[:2]), flush=True)
    if message[0] != "looks":
        break
"""


def burst_of(folder, count):
    for index in range(count):
        shoot(folder / f"p{index:02d}.jpg", scene("street", shift=index, size=(240, 160)), index * 0.2)
    return listed(folder, {f"p{index:02d}.jpg": index * 0.2 for index in range(count)})


def test_workers_that_cannot_be_spawned_end_the_request_and_say_why(tmp_path):
    photos = burst_of(tmp_path, 3)
    script = SPAWN_REFUSED.format(paths=[path for path in sys.path if path], photos=photos)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    answer = done.stdout.splitlines()
    assert len(answer) == 1 and answer[0].startswith("('looks failed', 'the worker processes could not be started"), \
        answer
    assert "Too many open files" in answer[0]


def test_workers_that_die_as_they_start_are_given_up_on_and_a_new_request_tries_again(tmp_path):
    results = queue.Queue()
    reader = BurstLooks(results, maker=thumbnail_makers.look_never_made)
    try:
        photos = burst_of(tmp_path, 12)
        reader.read(1, photos)
        stood_alone = []
        while (message := results.get(timeout=120))[0] == "looks":
            stood_alone += message[2]
        assert message[:2] == ("looks failed", 1) and "stop as they start" in message[2]
        # Each photo a dead pool had in hand stands alone (no hash); none is lost or made twice.
        assert all(look.hash is None for look in stood_alone)
        assert len({look.path for look in stood_alone}) == len(stood_alone) <= len(photos)
        reader.read(2, photos[:1])  # a pool of its own again: one death alone is one photo, not a failure
        assert results.get(timeout=120)[:2] == ("looks", 2) and results.get(timeout=120) == ("looks done", 2)
    finally:
        reader.close()
    assert not reader.running
