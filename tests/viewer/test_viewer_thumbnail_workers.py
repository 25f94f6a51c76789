"""Thumbnails made in worker processes: the start-up hook runs in each, a worker that dies is
replaced and its cell made again, and closing the viewer ends them. Real processes, really killed."""

import os
import queue
import signal
import time

import pytest

from viewer_helpers import COLOURS, photo, settle
from viewer_app.media import formats
from viewer_app.work.thumbs import ThumbnailPool


def results_of(results, count, timeout=30):
    """{path: (ok, payload)} of the first `count` thumbnails posted."""
    made, deadline = {}, time.monotonic() + timeout
    while len(made) < count:
        _, _, path, ok, payload = results.get(timeout=max(0.1, deadline - time.monotonic()))
        made[path] = ok, payload
    return made


def alive(pid):
    """True while pid runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            return not any(line.startswith("State:") and "Z" in line.split()[1] for line in status)
    except (FileNotFoundError, ProcessLookupError):  # gone before it was opened, or while it was read
        return False


@pytest.fixture
def folder(tmp_path, home):
    made = tmp_path / "photos"
    made.mkdir()
    for number in range(6):
        photo(made / f"p{number}.jpg", COLOURS[number], size=(800, 600))
    return made


@pytest.fixture
def pool_of():
    pools = []

    def make(maker, workers=1, setup="thumbnail_makers:set_up", first_only=None):
        results = queue.Queue()
        pools.append(ThumbnailPool(f"thumbnail_makers:{maker}", results, 160, workers, setup=setup,
                                   first_only=first_only))
        return pools[-1], results

    yield make
    for pool in pools:
        pool.close()


def test_each_worker_runs_the_start_up_hook_and_its_prints_do_not_garble_the_answers(folder, pool_of):
    pool, results = pool_of("setup_seen", workers=2)
    paths = sorted(str(path) for path in folder.iterdir())
    pool.reset(paths)
    made = results_of(results, len(paths))
    assert made == {path: (True, b"set up") for path in paths}
    assert len(pool.worker_pids()) == 2


@pytest.mark.parametrize("workers, heavy_readers", [(2, 1), (8, 2)])
def test_heic_and_raw_go_to_the_first_quarter_of_the_workers_and_the_others_make_the_rest(
        pool_of, workers, heavy_readers):
    pool, results = pool_of("maker_pid", workers=workers, first_only=formats.needs_own_reader)
    paths = [f"/p/{n}{suffix}" for n in range(4 * workers) for suffix in (".jpg", ".heic", ".dng")]
    pool.reset(paths)
    made = results_of(results, len(paths))
    special = {made[path][1] for path in paths if not path.endswith(".jpg")}
    assert len(special) == heavy_readers  # these processes alone load the HEIC and RAW readers, side by side
    assert len({made[path][1] for path in paths}) > len(special)  # the others still made JPEGs meanwhile


def test_a_worker_killed_mid_thumbnail_is_replaced_and_the_cell_made_again(folder, pool_of):
    pool, results = pool_of("slow")
    paths = sorted(str(path) for path in folder.iterdir())
    pool.reset(paths)
    made = results_of(results, 1)  # the worker is up and on the second thumbnail now
    first = pool.worker_pids()[0]
    time.sleep(0.15)  # within that thumbnail's 0.3 s
    os.kill(first, signal.SIGKILL)
    made.update(results_of(results, len(paths) - 1))
    assert sorted(made) == paths
    assert all(ok and payload[:2] == b"\xff\xd8" for ok, payload in made.values())
    assert pool.worker_pids() and pool.worker_pids()[0] != first and not alive(first)


def test_a_file_that_ends_the_worker_each_time_fails_alone(folder, pool_of):
    photo(folder / "poison.jpg", (9, 9, 9))
    pool, results = pool_of("deadly")
    paths = sorted(str(path) for path in folder.iterdir())
    pool.reset(paths)
    made = results_of(results, len(paths))
    poison = str(folder / "poison.jpg")
    assert made.pop(poison) == (False, "the thumbnail maker stopped on this file")
    assert all(ok for ok, _ in made.values())  # the files after it were made by a new worker


def test_closing_the_viewer_ends_its_worker_processes(folder, lib, home):
    from viewer_app.control.controller import Controller

    controller = Controller(lib)
    try:
        controller.open_folder(str(folder))
        controller.show_cells(range(6))
        settle(controller, until=lambda: all(controller.thumbnail(n)[0] == "ready" for n in range(6)))
        pids = controller.pool.worker_pids()
        assert pids and all(alive(pid) for pid in pids)
    finally:
        controller.close()
    assert not any(alive(pid) for pid in pids)  # ended and reaped, while the viewer's process goes on
    assert controller.pool.worker_pids() == []


def test_an_idle_worker_ends_and_the_next_thumbnail_starts_another(folder, pool_of, monkeypatch):
    from viewer_app.work import thumbs

    monkeypatch.setattr(thumbs, "WORKER_IDLE_S", 0.2)
    pool, results = pool_of("setup_seen")
    paths = sorted(str(path) for path in folder.iterdir())
    pool.reset(paths[:2])
    results_of(results, 2)
    first = pool.worker_pids()
    deadline = time.monotonic() + 10
    while (pool.worker_pids() or alive(first[0])) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert pool.worker_pids() == [] and not alive(first[0])
    pool.show(paths[2:])
    assert results_of(results, len(paths) - 2) == {path: (True, b"set up") for path in paths[2:]}


def test_where_no_process_can_start_the_threads_make_the_thumbnails(folder, pool_of, monkeypatch):
    monkeypatch.setattr("sys.executable", str(folder / "no-such-interpreter"))
    pool, results = pool_of("slow", workers=2)
    paths = sorted(str(path) for path in folder.iterdir())
    pool.reset(paths)
    made = results_of(results, len(paths))
    assert all(ok and payload[:2] == b"\xff\xd8" for ok, payload in made.values()) and pool.worker_pids() == []


def wait_until_ended(pids, timeout=10):
    deadline = time.monotonic() + timeout
    while any(alive(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.02)
    return not any(alive(pid) for pid in pids)


def test_workers_started_early_are_the_pools_and_the_ones_it_cannot_use_end(folder, pool_of):
    from viewer_app.work import thumbs

    thumbs.start_early("thumbnail_makers:setup_seen", "thumbnail_makers:set_up", 3)
    thumbs.start_early("thumbnail_makers:maker_pid", "thumbnail_makers:set_up", 1)  # another maker's
    early = [process.pid for _, process in thumbs._started_early]
    pool, results = pool_of("setup_seen", workers=2)
    assert thumbs._started_early == []
    assert sorted(pool.worker_pids()) == sorted(early[:2])  # before any thumbnail was asked for
    assert wait_until_ended(early[2:])  # one too many, and the other maker's
    paths = sorted(str(path) for path in folder.iterdir())
    pool.reset(paths)
    assert results_of(results, len(paths)) == {path: (True, b"set up") for path in paths}
    assert sorted(pool.worker_pids()) == sorted(early[:2])


def test_a_worker_started_early_that_died_before_its_first_thumbnail_is_replaced(folder, pool_of):
    from viewer_app.work import thumbs

    thumbs.start_early("thumbnail_makers:setup_seen", "thumbnail_makers:set_up", 1)
    pool, results = pool_of("setup_seen")
    early = pool.worker_pids()[0]
    os.kill(early, signal.SIGKILL)
    assert wait_until_ended([early])
    paths = sorted(str(path) for path in folder.iterdir())
    pool.reset(paths)
    assert results_of(results, len(paths)) == {path: (True, b"set up") for path in paths}
    assert early not in pool.worker_pids()


def test_the_viewer_starts_early_the_workers_of_the_grids_own_maker():
    import ast
    from pathlib import Path

    from viewer_app.media import grid_thumbnails

    main = Path(grid_thumbnails.__file__).parents[2] / "main.py"
    named = {node.targets[0].id: node.value.value for node in ast.parse(main.read_text()).body
             if isinstance(node, ast.Assign) and isinstance(node.value, ast.Constant)}
    assert (named["GRID_MAKER"], named["GRID_SET_UP"]) == (grid_thumbnails.MAKE, grid_thumbnails.SET_UP)
