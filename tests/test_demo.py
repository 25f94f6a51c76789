"""The tour behind `make demo`: it goes on past files it cannot read, says which and why, and leaves
the folder it tours as it was."""

import os
import subprocess
import sys
from pathlib import Path

from PIL import Image

TOUR = Path(__file__).resolve().parents[1] / "demo" / "tour.py"


def tour(tmp_path, *args):
    env = {**os.environ, "HOME": str(tmp_path / "home")}
    (tmp_path / "home").mkdir(exist_ok=True)
    result = subprocess.run([sys.executable, str(TOUR), *args, "--out", str(tmp_path / "out")],
                            capture_output=True, text=True, timeout=300, env=env)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    assert "Traceback" not in result.stderr
    return result.stdout


def test_a_folder_with_unreadable_files_is_toured_to_the_end(tmp_path):
    folder = tmp_path / "photos"
    folder.mkdir()
    Image.new("RGB", (64, 48), (10, 120, 200)).save(folder / "good.jpg")
    Image.new("RGB", (30, 20), (200, 10, 10)).save(folder / "small.png")
    (folder / "bad.png").write_text("not a picture\n")
    (folder / "cut.jpg").write_bytes((folder / "good.jpg").read_bytes()[:200])
    before = {p.name: p.read_bytes() for p in folder.iterdir()}

    out = tour(tmp_path, str(folder))

    assert out.rstrip().splitlines()[-3:][0].startswith("Could not read 2 file(s)")
    reasons = dict(line.strip().split(": ", 1) for line in out.rstrip().splitlines()[-2:])
    assert reasons["bad.png"].startswith("UnidentifiedImageError: cannot identify image file")
    assert reasons["cut.jpg"].startswith("OSError: ")
    # Every later area still ran, on the files that could be read.
    assert "small.png        30x20 -> 320x213 (enlarged)" in out
    assert "delete_files deletes image files only" in out
    assert {p.name: p.read_bytes() for p in folder.iterdir()} == before


def test_the_sample_shows_distinct_orders_and_explains_its_tokens(tmp_path):
    out = tour(tmp_path)
    lines = out.splitlines()

    def order(key):
        start = lines.index(next(line for line in lines if line.startswith(f"sort_files(files, '{key}'")))
        return [line.split()[0] for line in lines[start + 1:start + 7]]

    assert len({tuple(order(key)) for key in ("name", "size", "date", "type")}) == 4
    assert "sticker.gif      120x90 -> 320x240 (enlarged)" in out
    assert "IMG_0001.JPG     shot 2024-03-01 -> 2024-03-01_sample_001.JPG" in out
    assert "Could not read 1 file(s)" in out and "IMG_0004.JPG: OSError: image file is truncated" in out
