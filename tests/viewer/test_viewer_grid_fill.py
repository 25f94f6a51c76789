"""A folder's grid fills by itself: every thumbnail made, the cells on screen first and then
outward from them, re-ordered by a page jump, dropped when the person leaves the folder; and the
workers are as many as the machine's cores and memory keep busy."""

import threading
import time
from pathlib import Path

import pytest

from viewer_helpers import photo, settle
from viewer_app.control.controller import Controller
from viewer_app.work import worker_count


def folder_of(parent, count, name="photos"):
    folder = parent / name
    folder.mkdir()
    for number in range(count):
        photo(folder / f"p{number:02d}.jpg", (number * 6 % 256, 90, 150), size=(64, 48))
    return folder


class Recorder:
    """A thumbnail maker that notes each file asked for, and holds the calls numbered in `hold_at`
    (from 0) until their `release` is set; `holding[n]` is set once call n is held."""

    def __init__(self, lib, hold_at=()):
        self.lib = lib
        self.holding = {number: threading.Event() for number in hold_at}
        self.release = {number: threading.Event() for number in hold_at}
        self.asked = []

    def __call__(self, path, edge):
        self.asked.append(Path(path).name)
        number = len(self.asked) - 1
        if number in self.holding:
            self.holding[number].set()
            self.release[number].wait(30)
        return self.lib.thumbnail_bytes(path, edge)

    def numbers(self):
        return [int(name[1:3]) for name in self.asked]


@pytest.fixture
def controller_with(home, lib):
    made = []

    def make(maker, workers=1):
        made.append(Controller(lib, workers=workers, thumbnail_maker=maker))
        return made[-1]

    yield make
    for controller in made:
        controller.close()


def test_a_folder_left_alone_gets_every_thumbnail_from_the_module(tmp_path, home, lib):
    folder = folder_of(tmp_path, 40)
    controller = Controller(lib, workers=2)
    try:
        controller.open_folder(str(folder))
        controller.show_cells(range(6))  # one screen, never scrolled
        settle(controller)
        states = [controller.thumbnail(n) for n in range(40)]
        assert all(state == "ready" and payload[:2] == b"\xff\xd8" for state, payload in states)
    finally:
        controller.close()


def test_thumbnails_are_made_nearest_first_and_a_page_jump_reorders_them(tmp_path, lib, controller_with):
    recorder = Recorder(lib, hold_at=(0, 5))
    controller = controller_with(recorder)
    controller.open_folder(str(folder_of(tmp_path, 40)))
    assert recorder.holding[0].wait(30)
    controller.show_cells(range(10, 14))
    recorder.release[0].set()
    assert recorder.holding[5].wait(30)
    controller.show_cells(range(30, 34))  # a page jump while the sixth is being made
    recorder.release[5].set()
    settle(controller)
    # The folder's top was asked for before the window said what it shows.
    assert recorder.numbers()[:6] == [0, 10, 11, 12, 13, 14]
    assert recorder.numbers()[6:16] == [30, 31, 32, 33, 34, 29, 35, 28, 36, 27]
    assert sorted(recorder.numbers()) == list(range(40))  # each once, the whole folder


def test_leaving_a_folder_drops_what_it_had_left_and_the_result_under_way(tmp_path, lib, controller_with):
    recorder = Recorder(lib, hold_at=(0,))
    controller = controller_with(recorder)
    first, second = folder_of(tmp_path, 30), folder_of(tmp_path, 3, "other")
    controller.open_folder(str(first))
    controller.show_cells(range(6))
    assert recorder.holding[0].wait(30)
    controller.open_folder(str(second))
    controller.show_cells(range(3))
    recorder.release[0].set()
    settle(controller)
    assert recorder.asked == ["p00.jpg", "p00.jpg", "p01.jpg", "p02.jpg"]  # the one in hand, then the new folder
    assert all(key[0].startswith(str(second)) for key in controller.thumbs.keys())
    assert [controller.thumbnail(n)[0] for n in range(3)] == ["ready"] * 3


GIB = 2**30


@pytest.mark.parametrize("cores, memory, workers", [
    (16, 64 * GIB, 15),  # a core left for the window
    (8, 64 * GIB, 7),
    (2, 64 * GIB, 1),
    (1, 64 * GIB, 1),  # never none
    (64, 256 * GIB, worker_count.MOST_WORKERS),
    (16, 1 * GIB, 4),  # the free memory holds four decodes of 24 megapixels
    (16, 100 * 2**20, 1),
    (16, None, 15),  # the kernel does not say: the cores decide
])
def test_the_workers_follow_the_cores_and_the_free_memory(monkeypatch, cores, memory, workers):
    monkeypatch.setattr(worker_count, "usable_cores", lambda: cores)
    monkeypatch.setattr(worker_count, "available_memory", lambda: memory)
    assert worker_count.thumbnail_workers() == workers


@pytest.mark.parametrize("text, available", [
    ("MemTotal:       24678064 kB\nMemFree:  1000 kB\nMemAvailable:   16011140 kB\n", 16011140 * 1024),
    ("MemTotal:       24678064 kB\nMemFree:  1000 kB\n", None),  # a kernel before 3.14
    ("MemAvailable: lots\n", None),
])
def test_the_free_memory_is_read_from_meminfo(tmp_path, text, available):
    meminfo = tmp_path / "meminfo"
    meminfo.write_text(text)
    assert worker_count.available_memory(str(meminfo)) == available
    assert worker_count.available_memory(str(tmp_path / "missing")) is None


def test_a_photo_named_at_start_is_decoded_before_any_thumbnail(tmp_path, lib, controller_with, monkeypatch):
    from viewer_app.work import jobs

    folder = folder_of(tmp_path, 12)
    decoding, release, real_decode = threading.Event(), threading.Event(), jobs.decode_for_view

    def held(path, *args, **kwargs):
        decoding.set()
        release.wait(30)
        return real_decode(path, *args, **kwargs)

    monkeypatch.setattr(jobs, "decode_for_view", held)
    recorder = Recorder(lib)
    controller = controller_with(recorder, workers=2)
    named = str(folder / "p05.jpg")
    controller.request_folder(str(folder), then_open=named)
    assert decoding.wait(30)  # before the folder is listed
    settle(controller, until=lambda: controller.listing is None)
    time.sleep(0.3)
    assert recorder.asked == []  # the thumbnails wait for the picture
    release.set()
    settle(controller, until=lambda: controller.opened is not None and controller.opened.path == named)
    settle(controller)
    assert sorted(recorder.numbers()) == list(range(12))


@pytest.mark.parametrize("text, chosen", [("2", 2), (" 5 ", 5), ("0", None), ("33", None), ("-1", None),
                                          ("two", None), ("", None)])
def test_the_environment_may_set_the_worker_count(text, chosen):
    assert worker_count.chosen_workers({worker_count.ENVIRONMENT: text}) == chosen
