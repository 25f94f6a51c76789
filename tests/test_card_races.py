"""Renames on real camera cards (exFAT through FUSE, FAT through the kernel or FUSE): two processes
racing for one free name, and names FAT cannot hold. Neither may cost a photo, and a rename that
did not happen is never reported as done."""

import json
import mmap
import os
import random
import subprocess
import sys
import time

import pytest

import mounts

CARDS = {"exFAT": mounts.exfat, "FAT": mounts.fat}

# One renaming process: for each round it is given a photo and a name, says it is ready, and
# renames once the round's number appears in the shared gate. Both processes watch the gate, so they
# start the rename within microseconds of each other, closer than a message to each would let them.
RENAMER = r"""
import json, mmap, sys
import tovrel_image_viewer.library as lib
with open(sys.argv[1], "r+b") as shared:
    gate = mmap.mmap(shared.fileno(), 8)
for line in sys.stdin:
    round_, path, name = json.loads(line)
    print("ready", flush=True)
    while int.from_bytes(gate[:8], "little") != round_:
        pass
    try:
        outcome = {"result": lib.rename_file(path, name)}
    except OSError as error:
        outcome = {"error": type(error).__name__, "errno": error.errno}
    print(json.dumps(outcome), flush=True)
"""
ROUNDS, SECONDS = 100, 40


class Renamers:
    """Renaming processes, started once and released together for each round."""

    def __init__(self, count, folder):
        with open(folder / "gate", "wb") as shared:
            shared.write(bytes(8))
        with open(folder / "gate", "r+b") as shared:
            self.gate = mmap.mmap(shared.fileno(), 8)
        self.round = 0
        self.children = [subprocess.Popen([sys.executable, "-c", RENAMER, str(folder / "gate")], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, text=True) for _ in range(count)]

    def race(self, jobs):
        """Each child's rename of its (path, name), all released at once; their outcomes."""
        self.round += 1
        for child, job in zip(self.children, jobs):
            child.stdin.write(json.dumps([self.round, *job]) + "\n")
            child.stdin.flush()
        for child in self.children:
            assert child.stdout.readline() == "ready\n"
        self.gate[:8] = self.round.to_bytes(8, "little")
        return [json.loads(child.stdout.readline()) for child in self.children]

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        for child in self.children:
            child.stdin.close()
        for child in self.children:
            try:
                child.wait(30)
            except subprocess.TimeoutExpired:  # still waiting at the gate of a round never released
                child.kill()
                child.wait()


def contents(folder):
    return sorted(entry.read_bytes() for entry in folder.iterdir() if entry.is_file())


@pytest.mark.parametrize("kind", sorted(CARDS))
def test_two_processes_renaming_to_one_free_name_never_both_win_nor_lose_a_photo(kind, tmp_path):
    with CARDS[kind]() as card, Renamers(2, tmp_path) as children:
        faults, rounds, start = [], 0, time.monotonic()
        while rounds < ROUNDS and time.monotonic() - start < SECONDS:
            folder = card / f"round{rounds}"
            folder.mkdir()
            photos = [random.Random(rounds * 2 + side).randbytes(2048) for side in range(2)]
            for name, data in zip(("a.jpg", "b.jpg"), photos):
                (folder / name).write_bytes(data)
            outcomes = children.race([[str(folder / name), "same.jpg"] for name in ("a.jpg", "b.jpg")])
            left = contents(folder)
            won = sum("result" in outcome for outcome in outcomes)
            lost = [side for side, data in zip("ab", photos) if data not in left]
            if won > 1 or lost:
                faults.append({"round": rounds, "outcomes": outcomes, "lost": lost,
                               "left": sorted(os.listdir(folder))})
            rounds += 1
    assert rounds >= 20, f"only {rounds} rounds in {SECONDS} s"
    assert faults == [], f"{len(faults)} of {rounds} rounds went wrong, first: {faults[:3]}"


@pytest.mark.parametrize("kind", sorted(CARDS))
@pytest.mark.parametrize("name", ["trip: day 1.jpg", "what?.jpg", "a*b.jpg", 'say "cheese".jpg', "<b>.jpg",
                                  "left|right.jpg", "back\\slash.jpg"])
def test_a_name_fat_cannot_hold_fails_and_keeps_the_photo(lib, kind, name):
    with CARDS[kind]() as card:
        # What the card answers to a new file of that name; a plain rename to it would ask as well,
        # but fusefat loses the file it renames.
        try:
            os.close(os.open(card / name, os.O_WRONLY | os.O_CREAT | os.O_EXCL))
        except OSError as error:
            refused = error.errno
        else:
            pytest.fail(f"this card took {name!r}")
        folder = card / "DCIM"
        folder.mkdir()
        photo = folder / "IMG_0001.jpg"
        data = random.Random(7).randbytes(4096)
        photo.write_bytes(data)
        with pytest.raises(OSError) as raised:
            lib.rename_file(str(photo), name)
        assert raised.value.errno == refused
        assert os.listdir(folder) == ["IMG_0001.jpg"] and photo.read_bytes() == data
