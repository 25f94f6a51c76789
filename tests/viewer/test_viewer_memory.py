"""Pictures held within byte budgets, the pyramid a zoom draws from, and the EXIF preview."""

import io
import os
import queue
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest
from PIL import Image

from test_viewer_responsive_window import exif_with_preview
from viewer_helpers import VIEWER, photo, settle
from viewer_app.media.picture import Opened, decode_for_view, exif_preview, pyramid
from viewer_app.work.jobs import Opener
from viewer_app.work.memory import ByteLRU


def test_the_lru_drops_the_oldest_by_bytes_and_never_what_is_kept():
    on_screen = {"a"}
    cache = ByteLRU(100, keep=on_screen.__contains__)
    for key, size in (("a", 40), ("b", 30), ("c", 30)):
        cache.put(key, key.upper(), size)
    assert cache.used == 100 and cache.keys() == ["a", "b", "c"]
    assert cache.get("b") == "B"  # b is now the most recent
    cache.put("d", "D", 30)
    assert cache.keys() == ["a", "b", "d"] and cache.used == 100  # c went; a is on screen
    cache.put("e", "E", 500)  # larger than the budget: kept, being the newest, with what is on screen
    assert cache.keys() == ["a", "e"] and cache.used == 540
    cache.put("a", "A2", 10)  # e, no longer the newest, goes at once
    assert cache.keys() == ["a"] and cache.get("a") == "A2" and cache.used == 10


MEASURE_DECODES = """
import sys
sys.path.insert(0, sys.argv[1])
from PIL import Image
from viewer_app.media.picture import Opened, pyramid

def resident():
    status = open("/proc/self/status").read()
    return int(status.split("VmRSS:")[1].split()[0]) * 1024

before, kept = resident(), []
for n in range(12):
    picture = Image.new(sys.argv[2], (2000, 1500), n)  # a fill writes every page
    kept.append(Opened("x", picture=picture, size=picture.size, levels=pyramid(picture)))
print((resident() - before) / sum(opened.nbytes() for opened in kept))
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads the resident size from /proc")
@pytest.mark.parametrize("mode", ["RGB", "RGBA", "L"])
def test_the_memory_counted_for_decodes_is_the_memory_they_take(mode):
    # The opener's budget is only a bound if each decode is counted at what it really holds. The
    # child measures Pillow's own allocations, with the system's allocator: not the sanitizer's,
    # whose quarantine and red zones a sanitized run preloads.
    plain = {name: value for name, value in os.environ.items() if name not in ("LD_PRELOAD", "PYTHONMALLOC")}
    measured = subprocess.run([sys.executable, "-c", MEASURE_DECODES, str(VIEWER), mode],
                              capture_output=True, text=True, check=True, env=plain)
    assert 0.9 <= float(measured.stdout) <= 1.1


@pytest.mark.parametrize("scale, level", [
    (1.0, (4000, 3000)), (0.6, (4000, 3000)), (0.5, (2000, 1500)), (0.3, (2000, 1500)),
    (0.25, (1000, 750)), (0.01, (500, 375)), (2.0, (4000, 3000)),
])
def test_the_pyramid_gives_the_smallest_copy_with_the_pixels_asked_for(scale, level):
    opened = Opened("x", picture=Image.new("RGB", (4000, 3000)), size=(4000, 3000))
    opened.levels = pyramid(opened.picture)
    assert [picture.size for picture in opened.levels][-1] == (500, 375)
    chosen, chosen_scale = opened.level_for(scale)
    assert chosen.size == level and chosen_scale == pytest.approx(level[0] / 4000)


def test_a_draft_decode_chooses_among_its_own_copies():
    # A draft decode at a quarter of the file: zooming past it draws from the draft itself.
    opened = Opened("x", picture=Image.new("RGB", (1000, 750)), size=(4000, 3000))
    opened.levels = pyramid(opened.picture)
    assert opened.level_for(0.6)[0].size == (1000, 750)
    assert opened.level_for(0.12)[0].size == (500, 375)


@pytest.mark.parametrize("orientation, upright", [(1, (90, 60)), (3, (90, 60)), (6, (60, 90)), (8, (60, 90))])
def test_the_exif_preview_is_upright_and_coloured_as_stored(tmp_path, orientation, upright):
    small = Image.new("RGB", (90, 60), (200, 30, 30))
    small.paste((30, 30, 200), (0, 0, 45, 60))  # left half blue: shows how it was turned
    data = io.BytesIO()
    small.save(data, "JPEG", quality=95)
    exif = bytearray(exif_with_preview(data.getvalue()))
    exif[6 + 8 + 2 + 8] = orientation  # the orientation entry's value
    path = tmp_path / "p.jpg"
    Image.new("RGB", (900, 600), (0, 200, 0)).save(path, exif=bytes(exif))
    preview = exif_preview(path)
    assert preview.preview and preview.picture.size == upright
    assert preview.size == decode_for_view(path, (2000, 2000)).size
    expected = {1: (0, 30), 3: (89, 30), 6: (30, 0), 8: (30, 89)}[orientation]  # where the blue half went
    assert preview.picture.getpixel(expected)[2] > 150


def test_files_without_a_usable_preview_have_none(tmp_path):
    plain = photo(tmp_path / "plain.jpg", (10, 20, 30))
    (tmp_path / "broken.jpg").write_bytes(b"\xff\xd8 not really")
    assert exif_preview(plain) is None and exif_preview(tmp_path / "broken.jpg") is None


def test_the_opener_keeps_decodes_within_its_budget_and_always_those_near(tmp_path, lib):
    paths = [str(photo(tmp_path / f"p{n}.jpg", (n * 40, 90, 90), size=(800, 600))) for n in range(6)]
    one = 800 * 600 * 4  # Pillow keeps an RGB pixel in four bytes
    results = queue.Queue()
    opener = Opener(lib, results, budget=int(2.5 * one))
    box = (2000, 2000)
    for number, path in enumerate(paths):
        neighbours = [paths[n] for n in (number + 1, number - 1) if 0 <= n < len(paths)]
        opener.open(path, box, neighbours)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not all(opener.kept(p, box) for p in [path, *neighbours]):
            time.sleep(0.01)
        assert all(opener.kept(p, box) is not None for p in [path, *neighbours])
        assert opener.kept_bytes() <= 3 * one + one  # the budget, overrun only by what is near
    assert opener.kept(paths[0], box) is None and opener.kept(paths[1], box) is None


@pytest.fixture
def gated(monkeypatch):
    """Decodes (and EXIF previews) of the files named in `gates` wait until their gate is set;
    `decoded` lists the names of the files decoded, in order."""
    from viewer_app.work import jobs

    gates, decoded = {}, []
    real_decode, real_preview = jobs.decode_for_view, jobs.exif_preview

    def held(real, kind):
        def run(path, *args, **kwargs):
            gate = gates.get((kind, Path(path).name))
            if gate is not None:
                gate.wait(60)  # longer than any wait of the tests: a held decode never passes by time
            if kind == "decode":
                decoded.append(Path(path).name)
            return real(path, *args, **kwargs)
        return run

    monkeypatch.setattr(jobs, "decode_for_view", held(real_decode, "decode"))
    monkeypatch.setattr(jobs, "exif_preview", held(real_preview, "preview"))
    yield gates, decoded
    for gate in gates.values():
        gate.set()


def opened_paths(results, until, timeout=10):
    """Names of the real decodes posted, until one named `until` arrives (None: it did not in time)."""
    seen, deadline = [], time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            message = results.get(timeout=0.05)
        except queue.Empty:
            continue
        if message[0] == "opened" and not message[1].preview:
            seen.append(Path(message[1].path).name)
            if seen[-1] == until:
                return seen
    return None


@pytest.fixture
def six(tmp_path):
    return [str(photo(tmp_path / f"p{n}.jpg", (n * 40, 90, 90), size=(800, 600))) for n in range(6)]


def test_the_photo_asked_for_never_waits_behind_a_neighbours_decode(six, lib, gated):
    gates, decoded = gated
    gates["decode", "p1.jpg"] = threading.Event()
    results = queue.Queue()
    opener = Opener(lib, results)
    opener.open(six[0], (400, 400), [six[1]])
    assert opened_paths(results, "p0.jpg")
    opener.open(six[3], (400, 400), [six[4]])  # while p1's prefetch is held
    assert opened_paths(results, "p3.jpg") and "p1.jpg" not in decoded
    opener.open(six[1], (400, 400), [six[2]])  # the prefetch under way is waited for, not repeated
    assert opened_paths(results, "p1.jpg", timeout=0.5) is None
    gates["decode", "p1.jpg"].set()
    assert opened_paths(results, "p1.jpg") and decoded.count("p1.jpg") == 1


def test_the_exif_preview_is_read_beside_the_real_decode(tmp_path, lib, gated):
    gates, _ = gated
    small = io.BytesIO()
    Image.new("RGB", (160, 120), (200, 0, 0)).save(small, "JPEG")
    path = tmp_path / "e.jpg"
    Image.new("RGB", (1200, 900), (0, 200, 0)).save(path, exif=exif_with_preview(small.getvalue()))
    gates["preview", "e.jpg"] = threading.Event()
    results = queue.Queue()
    Opener(lib, results).open(str(path), (400, 400))
    assert opened_paths(results, "e.jpg")  # while the preview is held


@pytest.mark.parametrize("full", [False, True], ids=["first view", "full decode"])
def test_a_first_view_is_posted_before_its_zoom_copies_and_a_full_decode_with_them(six, lib, monkeypatch, full):
    from viewer_app.work import jobs

    made = threading.Event()  # the zoom copies wait for it: a post that waits for them shows here
    real_pyramid = jobs.pyramid

    def held_pyramid(picture):
        made.wait(0 if full else 60)
        return real_pyramid(picture)

    monkeypatch.setattr(jobs, "pyramid", held_pyramid)
    results = queue.Queue()
    opener = Opener(lib, results)
    woken = []
    opener.wake = lambda: woken.append(True)
    opener.open(six[0], (400, 400), full=full)
    message = results.get(timeout=20)
    assert message[0] == "opened" and woken  # the window is woken for it
    assert bool(message[1].levels) == full  # a zoom is drawn from the full decode's copies
    made.set()
    deadline = time.monotonic() + 20
    while opener.kept(six[0], (400, 400)) is None and time.monotonic() < deadline:
        time.sleep(0.01)
    assert opener.kept(six[0], (400, 400)) is message[1] and message[1].levels  # kept with its copies


def test_zoom_copies_that_cannot_be_made_leave_the_decode_shown_and_the_opener_working(six, lib, monkeypatch):
    from viewer_app.work import jobs

    def no_memory(picture):
        raise MemoryError

    monkeypatch.setattr(jobs, "pyramid", no_memory)
    results = queue.Queue()
    opener = Opener(lib, results)
    for path in six[:2]:
        opener.open(path, (400, 400))
        assert opened_paths(results, Path(path).name)
    assert opener.kept(six[1], (400, 400)).levels == [opener.kept(six[1], (400, 400)).picture]


@pytest.mark.parametrize("step", [1, -1], ids=["forward", "back"])
def test_the_neighbour_in_the_direction_of_travel_is_decoded_first_and_shown_at_once(controller, photos, gated,
                                                                                     step):
    gates, _ = gated
    controller.open_folder(str(photos))
    files = [row["path"] for row in controller.model.files]
    start = files.index(str(photos / "c.jpg"))
    controller.jump(start)
    controller.open_current()
    settle(controller, until=lambda: controller.opened is not None and controller.opener.idle())
    controller.opener.forget()
    gates["decode", Path(files[start]).name] = threading.Event()  # the one behind, once the step is made
    controller.move(step)
    ahead = files[start + 2 * step]
    settle(controller, until=lambda: controller.opener.kept(ahead, controller.box) is not None)
    controller.move(step)
    assert controller.opened.path == ahead and not controller.opened.preview  # before any result is taken
