"""The README's example, pasted as a reader would: it only reads the folder it is given, writes its
copies into a new temporary folder, and says so when there is nothing to show."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest
from PIL import Image

README = Path(__file__).resolve().parents[1] / "README.md"


@pytest.fixture
def example(tmp_path):
    code = re.search(r"^```python\n(.*?)^```$", README.read_text(encoding="utf-8"), re.M | re.S).group(1)
    script = tmp_path / "example.py"
    script.write_text(code)
    return script


def run(script, folder, tmp_path):
    # The run's own environment (a sanitizer's preload included), with a home and a temporary folder of its own.
    env = dict(os.environ, HOME=str(tmp_path / "home"), TMPDIR=str(tmp_path / "tmp"))
    (tmp_path / "home").mkdir(exist_ok=True)
    (tmp_path / "tmp").mkdir(exist_ok=True)
    return subprocess.run([sys.executable, str(script), str(folder)], env=env, capture_output=True, text=True)


def test_the_example_reads_the_folder_and_writes_only_into_a_new_temporary_folder(example, tmp_path):
    photos = tmp_path / "photos"
    photos.mkdir()
    for number in range(7):
        Image.new("RGB", (1600, 1200), (number * 30, 90, 40)).save(photos / f"p{number}.jpg")
    before = {path.name: path.read_bytes() for path in photos.iterdir()}
    done = run(example, photos, tmp_path)
    assert done.returncode == 0, done.stderr
    assert {path.name: path.read_bytes() for path in photos.iterdir()} == before
    (made,) = (tmp_path / "tmp").iterdir()
    assert done.stdout.splitlines()[-1] == f"5 copies with a long edge of 1024 pixels in {made}"
    assert all(Image.open(copy).size == (1024, 768) for copy in made.iterdir())


def test_the_example_says_so_for_a_folder_without_photos(example, tmp_path):
    (tmp_path / "empty").mkdir()
    done = run(example, tmp_path / "empty", tmp_path)
    assert done.returncode == 1 and done.stderr.strip() == f"No photos in {tmp_path / 'empty'}"
    assert not list((tmp_path / "tmp").iterdir())
