"""The thumbnail cache is kept tidy: unused files go after 30 days, then the least recently used beyond
the size limit; Clear removes them all. Only the module's own files, never one a writer holds."""

import contextlib
import os
import queue
import subprocess
import sys
import textwrap
import threading
import time

import pytest
from viewer_helpers import photo, settle

import mounts
from keeper_driver import drive
from viewer_app.control.controller import THUMB_EDGE, Controller
from viewer_app.files import cache_keeper
from viewer_app.files.cache_keeper import DAY, Entry, choose, tidy
from viewer_app.ui import xvfb

needs_display = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))
NOW = 1_800_000_000.0
MB = 2**20


def cache(name, size=MB, age_days=0.0):
    return Entry(name, size, NOW - age_days * DAY, hash(name))


def temporary(name, age_hours):
    return Entry(name, 100, NOW - age_hours * 3600, hash(name), temporary=True)


@pytest.mark.parametrize("entries, limit, everything, removed", [
    ([cache("a", age_days=29.9), cache("b", age_days=30.1)], 10 * MB, False, ["b"]),
    ([cache("a", age_days=1), cache("b", age_days=3), cache("c", age_days=2)], 2 * MB, False, ["b"]),
    ([cache("a", age_days=1), cache("b", age_days=3), cache("c", age_days=2)], MB // 2, False, ["b", "c", "a"]),
    ([cache("b", age_days=5), cache("a", age_days=5), cache("c", age_days=1)], 2 * MB, False, ["a"]),  # ties by name
    ([cache("old", age_days=40), cache("big", 3 * MB, 2), cache("new", age_days=0)], 2 * MB, False, ["old", "big"]),
    ([cache("a", 0, 100)], 0, False, ["a"]),  # unused, however small
    ([temporary(".t-young", 0.5), temporary(".t-old", 2)], 10 * MB, False, [".t-old"]),
    ([cache("a"), cache("b", age_days=40), temporary(".t-young", 0.1)], 10 * MB, True, ["a", "b"]),
], ids=["unused-30-days", "over-limit-oldest", "limit-below-one-file", "ties-by-name", "unused-then-limit",
        "empty-old-file", "temporaries-after-an-hour", "clear-all"])
def test_what_the_keeper_chooses(entries, limit, everything, removed):
    assert sorted(entry.name for entry in choose(entries, NOW, limit, everything=everything)) == sorted(removed)


@pytest.mark.parametrize("text, limit, problem", [
    (None, 1024 * MB, False),
    ('{"thumbnail_cache_limit_mb": 200}', 200 * MB, False),
    ('{"thumbnail_cache_limit_mb": 0.5}', MB // 2, False),
    ("{}", 1024 * MB, False),
    ('{"thumbnail_cache_limit_mb": -1}', 1024 * MB, True),
    ('{"thumbnail_cache_limit_mb": "2 GB"}', 1024 * MB, True),
    ('{"thumbnail_cache_limit_mb": true}', 1024 * MB, True),
    ('{"thumbnail_cache_limit_mb": 1e999}', 1024 * MB, True),
    ('{"thumbnail_cache_limit_mb": NaN}', 1024 * MB, True),
    ('{"thumbnail_cache_limit_mb": -Infinity}', 1024 * MB, True),
    ("[1, 2]", 1024 * MB, True),
    ("not json", 1024 * MB, True),
])
def test_the_limit_setting(tmp_path, monkeypatch, text, limit, problem):
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path))
    settings = cache_keeper.settings_file()
    assert settings == tmp_path / "tovrel_image_viewer" / "settings.json"
    if text is not None:
        settings.parent.mkdir()
        settings.write_text(text)
    got, said = cache_keeper.limit_from_settings()
    assert got == limit and bool(said) is problem


HOLD_LOCK = textwrap.dedent("""
    import fcntl, os, sys
    descriptor = os.open(sys.argv[1], os.O_RDWR)
    fcntl.flock(descriptor, fcntl.LOCK_EX)
    print("locked", flush=True)
    sys.stdin.read()
""")


@contextlib.contextmanager
def locked_by_another_process(path):
    """Holds path's lock from a child, as the module's writer holds its temporary."""
    child = subprocess.Popen([sys.executable, "-c", HOLD_LOCK, str(path)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "locked\n"
        yield
    finally:
        child.stdin.close()
        child.wait(timeout=10)


def age(path, days=0.0, hours=0.0):
    moment = time.time() - days * DAY - hours * 3600
    os.utime(path, (moment, moment), follow_symlinks=False)


@pytest.fixture
def real_cache(home, lib, tmp_path):
    """The module's cache under a temporary HOME with thumbnails of eight photos, and what else may
    stand in it: a stray file, a link named as a cache file, a folder, temporaries (one old and
    locked by another process, one old and abandoned, one young)."""
    photos = tmp_path / "photos"
    photos.mkdir()
    paths = [str(photo(photos / f"p{number}.jpg", (number * 30, 90, 160), size=(400, 300))) for number in range(8)]
    for path in paths:
        lib.thumbnail_bytes(path, THUMB_EDGE)
    folder = lib.thumb_cache_dir()
    names = {path: cache_keeper.cache_file_name(path, THUMB_EDGE) for path in paths}
    outside = tmp_path / "outside.jpg"
    outside.write_bytes(b"\xff\xd8 not the cache's")
    extra = {
        "notes.txt": lambda p: p.write_text("mine"),
        "1234.jpg": lambda p: p.write_bytes(b"\xff\xd8"),
        "a" * 40 + ".jpg": lambda p: p.symlink_to(outside),
        "b" * 40 + ".jpg": lambda p: p.mkdir(),
        ".tovrel-locked0000": lambda p: p.write_bytes(b"half"),
        ".tovrel-abandoned0": lambda p: p.write_bytes(b"half"),
        ".tovrel-young00000": lambda p: p.write_bytes(b"half"),
    }
    for name, make in extra.items():
        make(folder / name)
        age(folder / name, days=60)
    age(outside, days=60)
    return folder, paths, names, outside


KEPT_ALWAYS = {"notes.txt", "1234.jpg", "a" * 40 + ".jpg", "b" * 40 + ".jpg", ".tovrel-locked0000", ".tovrel-young00000"}


def test_cache_file_names_are_the_modules(real_cache):
    folder, paths, names, _ = real_cache
    assert all((folder / name).is_file() for name in names.values())


def test_tidy_removes_unused_then_oldest_and_nothing_else(real_cache):
    folder, paths, names, outside = real_cache
    for number, path in enumerate(paths):  # p0 unused for 31 days, p1 for 29, then p2 (8 days) ... p7 (3)
        age(folder / names[path], days=(31, 29)[number] if number < 2 else 10 - number)
    # Two hours on, as no file's change time can be set back: the temporaries are past their grace but
    # the young one, whose writer touched it within the hour (its lock unseen, as on a share).
    later = time.time() + 2 * 3600
    os.utime(folder / ".tovrel-young00000", (later - 60, later - 60))
    size = (folder / names[paths[2]]).stat().st_size
    limit = sum((folder / names[path]).stat().st_size for path in paths[4:]) + size // 2
    with locked_by_another_process(folder / ".tovrel-locked0000"):
        done = tidy(str(folder), limit, now=later)
    left = set(os.listdir(folder))
    assert left == KEPT_ALWAYS | {names[path] for path in paths[4:]}
    assert done.removed == 4 + 1 and done.kept == 4
    assert outside.read_bytes() == b"\xff\xd8 not the cache's"


def test_clear_removes_every_cache_file_even_while_workers_write(real_cache, lib):
    folder, paths, names, outside = real_cache
    stop, failures, made = threading.Event(), [], []

    def worker(offset):
        edge = 40 + offset
        while not stop.is_set():
            for path in paths:
                try:
                    data = lib.thumbnail_bytes(path, edge)
                    made.append(data[:2] == b"\xff\xd8")
                except Exception as error:
                    failures.append(repr(error))
            edge = edge + 4 if edge < 1000 else 40 + offset

    workers = [threading.Thread(target=worker, args=(n,)) for n in range(3)]
    for thread in workers:
        thread.start()
    try:
        with locked_by_another_process(folder / ".tovrel-locked0000"):
            for _ in range(20):
                tidy(str(folder), 0, everything=True)
    finally:
        stop.set()
        for thread in workers:
            thread.join()
    assert failures == [] and made and all(made)
    tidy(str(folder), 0, everything=True)
    assert set(os.listdir(folder)) == KEPT_ALWAYS | {".tovrel-abandoned0"}  # made just now: in its hour
    assert outside.exists()


def test_shown_thumbnails_count_as_used_on_a_noatime_mount(tmp_path, monkeypatch, lib):
    with mounts.tmpfs("size=16m,noatime") as mount:
        monkeypatch.setenv("HOME", str(mount))
        (tmp_path / "shown").mkdir()
        shown = str(photo(tmp_path / "shown" / "a.jpg", (10, 200, 30)))
        unshown = str(photo(tmp_path / "b.jpg", (200, 10, 30)))
        for path in (shown, unshown):
            lib.thumbnail_bytes(path, THUMB_EDGE)
        folder = lib.thumb_cache_dir()
        controller = Controller(lib, workers=1)
        try:
            settle(controller, lambda: not controller.keeper.busy)  # the start-up tidy, before the ageing
            for path in (shown, unshown):
                age(folder / cache_keeper.cache_file_name(path, THUMB_EDGE), days=40)
            lib.thumbnail_bytes(unshown, THUMB_EDGE)  # a plain cache hit: the mount keeps its access time
            assert os.stat(folder / cache_keeper.cache_file_name(unshown, THUMB_EDGE)).st_atime < time.time() - DAY
            controller.open_folder(str(tmp_path / "shown"))
            settle(controller)
        finally:
            controller.close()
        tidy(str(folder), 10 * MB)
        assert sorted(os.listdir(folder)) == [cache_keeper.cache_file_name(shown, THUMB_EDGE)]


def test_the_viewer_tidies_at_start_and_says_what_clear_did(real_cache, lib):
    folder, paths, names, _ = real_cache
    age(folder / names[paths[0]], days=45)
    controller = Controller(lib, workers=1)
    try:
        settle(controller, lambda: not controller.keeper.busy)
        assert not (folder / names[paths[0]]).exists() and (folder / names[paths[1]]).exists()
        controller.clear_thumbnail_cache()
        settle(controller, lambda: not controller.keeper.busy and "cleared" in controller.status)
        assert controller.status.startswith(f"Thumbnail cache cleared: {len(paths) - 1} files, ")
        assert set(os.listdir(folder)) == KEPT_ALWAYS | {".tovrel-abandoned0"}  # temporaries made within the hour
    finally:
        controller.close()


@needs_display
def test_view_clear_thumbnail_cache_in_the_window(tmp_path):
    folder = tmp_path / "photos"
    folder.mkdir()
    for number in range(6):
        photo(folder / f"p{number}.jpg", (number * 40, 80, 120))
    home = tmp_path / "home-clear_cache"
    stray = home / ".tovrel" / "image_viewer" / "thumbs"
    stray.mkdir(parents=True)
    (stray / "notes.txt").write_text("mine")
    (stray / ("c" * 40 + ".jpg")).symlink_to(folder / "p0.jpg")
    report, _ = drive(tmp_path, folder, "clear_cache")
    assert report["menu_picks"] == ["Clear thumbnail cache"]
    cache_files = [name for name in report["cache_before"] if cache_keeper.CACHE_NAME.match(name)]
    assert len(cache_files) == 6 + 1
    assert report["status"].startswith("Thumbnail cache cleared: 6 files, ") and report["status"].endswith(" KB")
    assert report["dialog"] is None  # nothing to lose but time: not asked
    assert report["cache_after"] == sorted(["notes.txt", "c" * 40 + ".jpg"])
    assert report["drawn_after"] == 6  # what is on screen stays
    assert (folder / "p0.jpg").exists()


def test_the_keeper_tidies_again_after_its_interval(tmp_path):
    results = queue.Queue()
    keeper = cache_keeper.CacheKeeper(lambda: tmp_path, results, limit=10 * MB, every=0.3)
    try:
        assert results.get(timeout=5)[0] == "cache_tidied"
        late = tmp_path / ("d" * 40 + ".jpg")
        late.write_bytes(b"\xff\xd8")
        age(late, days=31)
        done, cleared = results.get(timeout=5)[1:]
        assert not cleared and done.removed == 1 and not late.exists()
    finally:
        keeper.close()
