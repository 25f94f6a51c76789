"""Copy to, Move to and putting back from the trash leave every photo whole or absent, never cut; a
convert whose originals the trash refuses says what it wrote."""

import errno
import hashlib
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import mounts
import photos
from viewer_helpers import VIEWER, photo, settle
from driving import run_scenario
from viewer_app.files import copying, temporary_names
from viewer_app.files.outcomes import AlreadyThere
from viewer_app.ui import xvfb

DRIVER = Path(__file__).with_name("files_driver.py")
needs_display = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def temporaries(folder):
    return [name for name in os.listdir(folder) if name.startswith(temporary_names.TEMPORARY_PREFIX)]


def drive(base, folder, scenario, args=None, home=None, data=None):
    """Runs files_driver.py in a child process on a private X server; returns its report."""
    return run_scenario(DRIVER, base, folder, scenario, args, home, data)[1]

def noise_photos(folder, prefix, count, size=(1000, 800)):
    """Photos that do not compress, about 0.9 MB each; their digests by name."""
    folder.mkdir(exist_ok=True)
    for number in range(count):
        photos.photo(folder / f"{prefix}{number}.jpg", size=size, seed=number + 1, quality=95)
    return {path.name: digest(path) for path in folder.iterdir()}


@needs_display
def test_copy_to_a_full_disk_leaves_no_cut_copy_and_a_second_copy_completes(tmp_path):
    folder = tmp_path / "photos"
    originals = noise_photos(folder, "p", 5)
    with mounts.tmpfs("size=8m") as card:
        target = card / "copies"
        target.mkdir()
        (target / "p4.jpg").write_bytes(b"a different photo")
        sizes = sorted(os.path.getsize(folder / name) for name in originals)
        mounts.fill_but(card, sizes[0] + sizes[1] + sizes[2] // 2)  # room for about two of them
        report = drive(tmp_path, folder, "copy_full", {"target": str(target), "filler": str(card / "filler")})
        copied = {name: os.stat(target / name) for name in originals if name != "p4.jpg"}

    first, second = report["summaries"]
    after_full = report["after_full"]
    whole = sorted(name for name in originals if after_full.get(name) == originals[name])
    cut = [name for name in originals if name != "p4.jpg" and after_full.get(name) not in (None, originals[name])]
    assert cut == []
    assert not temporaries_in(after_full) and not temporaries_in(report["after_room"])
    assert whole and len(whole) < 4, first
    full = [name for name in originals if name != "p4.jpg" and name not in whole]
    for name in full:
        assert f"Skipped {name}: the disk is full" in first
    clash = f"Skipped p4.jpg: a different file of that name is already in {target}"
    assert clash in first and clash in second

    # Once there is room, the missing ones are copied whole and the copied ones are already there.
    assert second.splitlines()[0] == (f"Copy to copies: {len(full)} file{'s' if len(full) != 1 else ''} copied, "
                                      f"{len(whole)} already there, 1 skipped")
    after_room = report["after_room"]
    assert all(after_room[name] == originals[name] for name in originals if name != "p4.jpg")
    assert after_room["p4.jpg"] == hashlib.sha256(b"a different photo").hexdigest()
    for name, status in copied.items():  # mode bits and times come along, as a copy of the photo
        source = os.stat(folder / name)
        assert (status.st_mode, status.st_mtime_ns) == (source.st_mode, source.st_mtime_ns)


def temporaries_in(listing):
    return [name for name in listing if name.startswith(temporary_names.TEMPORARY_PREFIX)]


@needs_display
def test_move_leaves_one_whole_copy_on_the_same_disk_onto_another_and_never_replaces(tmp_path):
    folder = tmp_path / "photos"
    originals = noise_photos(folder, "m", 6)
    same_disk = tmp_path / "moved"
    same_disk.mkdir()
    (same_disk / "m1.jpg").write_bytes(b"a different photo")
    with mounts.tmpfs("size=8m") as card:
        other_disk = card / "moved"
        other_disk.mkdir()
        sizes = sorted(os.path.getsize(folder / name) for name in originals)
        mounts.fill_but(card, sizes[0] + sizes[1] + sizes[2] // 2)
        report = drive(tmp_path, folder, "moving", {"same_disk": str(same_disk), "other_disk": str(other_disk),
                                                    "count": len(originals)})
        places = {where: {path.name: digest(path) for path in where.iterdir() if path.is_file()}
                  for where in (folder, same_disk, other_disk)}
        leftovers = temporaries(other_disk) + temporaries(same_disk)

    to_same, onto_clash, to_other = report["summaries"]
    assert to_same == "Move to moved: 1 file moved"
    assert onto_clash.splitlines() == [
        "Move to moved: 0 files moved, 1 skipped",
        f"Skipped m1.jpg: a different file of that name is already in {same_disk}",
    ]
    assert places[same_disk]["m1.jpg"] == hashlib.sha256(b"a different photo").hexdigest()
    # Each photo is whole in exactly one place: moved, or still where it was.
    for name, original in originals.items():
        holding = [where for where, listing in places.items() if listing.get(name) == original]
        assert len(holding) == 1, (name, holding, to_other)
        assert places[other_disk].get(name) in (None, original), name
    moved_across = [name for name in originals if name in places[other_disk]]
    assert moved_across and "the disk is full" in to_other
    assert not leftovers


@needs_display
def test_convert_whose_originals_the_trash_refuses_says_what_it_wrote_and_asks_with_no_as_default(tmp_path):
    pytest.importorskip("send2trash", reason="send2trash (viewer/requirements.txt) is not installed")
    folder = tmp_path / "photos"
    folder.mkdir()
    for number in range(4):
        photo(folder / f"c{number}.jpg", (40 * number, 90, 160))
    originals = {path.name: path.read_bytes() for path in folder.iterdir()}
    home = tmp_path / "home"
    (home / "data").mkdir(parents=True)
    (home / "data" / "Trash").write_text("not a folder")
    report = drive(tmp_path, folder, "convert_untrashed", home=home)

    assert report["status"] == "Convert to jpg: 4 files written, 4 originals not moved to the trash"
    assert "Kept c2.jpg: the trash is not available for it" in report["report"].splitlines()
    assert report["question"].startswith("The trash is not available for 4 originals")
    assert "The converted files were written. Delete the originals permanently instead?" in report["question"]
    assert report["last_label"] == "Convert to jpg"  # Enter said No: nothing was deleted
    assert {name: (folder / name).read_bytes() for name in originals} == originals
    assert sorted(path.name for path in (folder / "converted").iterdir()) == sorted(originals)


@needs_display
def test_undo_from_a_trash_on_another_disk_puts_back_whole_or_not_at_all(tmp_path):
    pytest.importorskip("send2trash", reason="send2trash (viewer/requirements.txt) is not installed")
    # The home on the photos' disk and its trash on another: the trash takes the photos as copies.
    with mounts.tmpfs("size=16m") as disk:
        folder = disk / "photos"
        originals = noise_photos(folder, "u", 2, size=(600, 400))
        report = drive(tmp_path, folder, "undo_other_disk", home=disk / "home", data=tmp_path / "data")
    back, onto_full, taken = report["undo"]

    assert list(report["trashed"][0].values()) == [originals["u0.jpg"]]
    assert back == "Undo move to trash: 1 file put back" and report["back"] == originals
    # Onto a full disk: nothing under the photo's name, and the trash keeps it with its record.
    assert onto_full.splitlines()[1].startswith("Skipped u0.jpg: the disk is full: it is still in the trash at ")
    assert set(report["onto_full"]) == {"u1.jpg", "filler"}
    [(stored, kept)] = report["trash_after_full"].items()
    assert kept == originals["u0.jpg"] and f"{stored}.trashinfo" in report["records_after_full"]
    # A name taken since: refused, both kept.
    assert taken.splitlines()[1].startswith("Skipped u1.jpg: a file of that name already exists: "
                                            "it is still in the trash at ")
    assert report["taken"]["u1.jpg"] == hashlib.sha256(b"another file").hexdigest()
    assert originals["u1.jpg"] in report["trash_after_taken"].values()


CHILD = """
import sys, time
sys.path.insert(0, sys.argv[1])
import tovrel_image_viewer.library as library
from viewer_app.control.controller import Controller

controller = Controller(library, workers=1)
batch = controller.copy_to(sys.argv[3], paths=[sys.argv[2]])
while not batch.finished:
    time.sleep(0.01)
print("finished", flush=True)
"""


def test_a_copy_killed_midway_leaves_no_cut_file_and_the_next_copy_is_whole(tmp_path, home, controller):
    source = tmp_path / "big.jpg"
    with open(source, "wb") as writing:
        for block in range(256):
            writing.write(block.to_bytes(2, "big") * 2**19)  # 256 MB, each megabyte its own
    target = tmp_path / "copies"
    target.mkdir()
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(VIEWER), str(source), str(target)],
                             env=dict(os.environ, HOME=str(home)), stdout=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while (child.poll() is None and time.monotonic() < deadline
           and not any(entry.stat().st_size > 0 for entry in os.scandir(target))):
        time.sleep(0.001)
    child.send_signal(signal.SIGKILL)
    assert child.wait() == -signal.SIGKILL and child.stdout.read() == "", "the copy ended before the kill"

    copy = target / "big.jpg"
    assert not copy.exists() or copy.read_bytes() == source.read_bytes()
    controller.copy_to(str(target), paths=[str(source)])
    settle(controller)
    assert controller.last_batch.summary() == "Copy to copies: 1 file copied"
    assert copy.read_bytes() == source.read_bytes()


@pytest.fixture
def pair(tmp_path):
    """A photo and a folder to copy or move it into."""
    folder = tmp_path / "photos"
    folder.mkdir()
    source = photo(folder / "a.jpg", (200, 30, 30))
    target = tmp_path / "target"
    target.mkdir()
    return source, target


@pytest.mark.parametrize("place", [copying.copy_into, copying.move_into])
def test_the_same_bytes_are_already_there_and_the_same_file_is_never_removed(lib, pair, place):
    source, target = pair
    data = source.read_bytes()
    (target / "a.jpg").write_bytes(data)
    with pytest.raises(AlreadyThere):
        place(lib, str(source), str(target))
    # A move counts a byte-identical copy as the move done; a copy keeps its source.
    assert source.exists() == (place is copying.copy_into)
    assert (target / "a.jpg").read_bytes() == data
    # Into the photo's own folder: the name is the photo itself, which stays.
    own = target / "a.jpg"
    with pytest.raises(AlreadyThere):
        place(lib, str(own), str(target))
    assert own.read_bytes() == data


def refuse_links(monkeypatch, number):
    def refused(*args, **kwargs):
        raise OSError(number, os.strerror(number))

    monkeypatch.setattr(copying.os, "link", refused)


@pytest.mark.parametrize("number", [errno.EPERM, errno.EOPNOTSUPP, errno.EMLINK, errno.EXDEV])
def test_a_move_where_links_are_refused_copies_and_then_removes_the_source(lib, pair, monkeypatch, number):
    source, target = pair
    data = source.read_bytes()
    refuse_links(monkeypatch, number)
    assert copying.move_into(lib, str(source), str(target)) == str(target / "a.jpg")
    assert not source.exists() and (target / "a.jpg").read_bytes() == data
    assert temporaries(target) == []


def test_a_move_keeps_a_source_that_changed_while_it_was_copied(lib, pair, monkeypatch, controller):
    source, target = pair
    data = source.read_bytes()
    write_copy = copying.write_copy

    def copy_then_touch(library, from_path, to_path):
        written = write_copy(library, from_path, to_path)
        with open(from_path, "ab") as appending:  # an editor saves the photo meanwhile
            appending.write(b"more")
        return written

    refuse_links(monkeypatch, errno.EXDEV)
    monkeypatch.setattr(copying, "write_copy", copy_then_touch)
    controller.copy_to(str(target), move=True, paths=[str(source)])
    settle(controller)
    assert controller.last_batch.report().splitlines() == [
        "Move to target: 1 file moved, 1 original kept",
        "Kept a.jpg: it changed while it was copied",
    ]
    assert source.read_bytes() == data + b"more" and (target / "a.jpg").read_bytes() == data


def test_a_failed_write_removes_the_temporary_and_leaves_the_name_free(lib, pair, monkeypatch):
    source, target = pair

    def failing_fsync(descriptor):
        raise OSError(errno.EIO, os.strerror(errno.EIO))

    monkeypatch.setattr(copying.os, "fsync", failing_fsync)
    with pytest.raises(OSError):
        copying.copy_into(lib, str(source), str(target))
    assert os.listdir(target) == []
