"""Undo of Copy to and Move to, run as the controller runs every batch and its undo: the folders
as they were before, and a refusal naming the file that changed meanwhile."""

import hashlib
import os

import pytest

import mounts
from viewer_helpers import settle
from viewer_app.files.undo import Placements


def contents(folder):
    """{name: sha256} of every file under folder, sub-folders as "sub/name"."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder)] = hashlib.sha256(open(path, "rb").read()).hexdigest()
    return found


@pytest.fixture
def shoot(tmp_path):
    folder = tmp_path / "card"
    folder.mkdir()
    for number in range(3):
        (folder / f"IMG_{number}.CR2").write_bytes(os.urandom(2000 + number))
    (folder / "IMG_0.xmp").write_bytes(b"<x:xmpmeta/>")  # a sidecar travels as any file does
    for path in folder.iterdir():
        os.utime(path, (1_700_000_000, 1_700_000_000))  # taken long before: an edit now changes the time
    return folder


def place(controller, lib, paths, folder, move):
    placements = Placements()
    label = "Move" if move else "Copy"
    batch = controller.start_batch(f"{label} to {os.path.basename(folder)}", placements.step(lib, str(folder), move),
                                   [str(path) for path in paths], undo=lambda batch: placements.undo(lib))
    settle(controller)
    return batch


def undo(controller):
    batch = controller.undo()
    settle(controller)
    return batch


@pytest.mark.parametrize("move", [True, False], ids=["move", "copy"])
def test_undo_leaves_both_folders_as_they_were_and_removes_the_folder_it_made(controller, lib, shoot, tmp_path, move):
    before = contents(tmp_path)
    batch = place(controller, lib, sorted(shoot.iterdir()), tmp_path / "keepers", move)
    assert len(batch.written) == 4 and not batch.skipped
    assert contents(tmp_path / "keepers") == contents(shoot) if not move else len(os.listdir(shoot)) == 0
    done = undo(controller)
    assert not done.skipped, done.report()
    assert contents(tmp_path) == before and not (tmp_path / "keepers").exists()


def test_a_move_across_disks_is_moved_back_and_one_already_there_is_copied_back(controller, lib, shoot, tmp_path):
    before = contents(shoot)
    with mounts.tmpfs("size=4m") as card:
        (card / "IMG_2.CR2").write_bytes((shoot / "IMG_2.CR2").read_bytes())  # the same photo already there
        place(controller, lib, sorted(shoot.iterdir()), card, move=True)
        assert sorted(os.listdir(shoot)) == []
        done = undo(controller)
        assert not done.skipped, done.report()
        assert contents(shoot) == before
        assert sorted(os.listdir(card)) == ["IMG_2.CR2"]  # what was there before the move stays


@pytest.mark.parametrize("move", [True, False], ids=["move", "copy"])
@pytest.mark.parametrize("change", ["written_in_place", "replaced", "removed"])
def test_undo_refuses_a_file_changed_since_and_says_which(controller, lib, shoot, tmp_path, move, change):
    target = tmp_path / "keepers"
    place(controller, lib, [shoot / "IMG_0.CR2", shoot / "IMG_1.CR2"], target, move)
    changed = target / "IMG_1.CR2"
    if change == "written_in_place":
        with open(changed, "r+b") as writing:  # same inode, same size: only the content and its time differ
            writing.write(b"edited")
    elif change == "replaced":
        data = changed.read_bytes()
        os.unlink(changed)
        changed.write_bytes(data)  # the same bytes, but another file: not the one moved
    else:
        os.unlink(changed)
    kept = changed.read_bytes() if changed.exists() else None

    done = undo(controller)
    assert [os.path.basename(path) for path, _ in done.skipped] == ["IMG_1.CR2"]
    said = done.report()
    assert ("no longer at" if change == "removed" else "has changed since") in said and str(changed) in said
    assert (changed.read_bytes() if changed.exists() else None) == kept
    assert (shoot / "IMG_0.CR2").exists() and not (target / "IMG_0.CR2").exists()  # the other one undone
    assert (shoot / "IMG_1.CR2").exists() == (not move)


def test_a_move_back_never_replaces_a_file_that_took_the_old_name(controller, lib, shoot, tmp_path):
    place(controller, lib, [shoot / "IMG_1.CR2"], tmp_path / "keepers", move=True)
    (shoot / "IMG_1.CR2").write_bytes(b"a new photo")
    done = undo(controller)
    assert "another file now has its old name: it is still at" in done.report()
    assert (shoot / "IMG_1.CR2").read_bytes() == b"a new photo" and (tmp_path / "keepers" / "IMG_1.CR2").exists()
