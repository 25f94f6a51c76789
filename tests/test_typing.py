"""The type stub: it matches the module as installed, and it reports the mistakes callers make."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from PIL import Image

ROOT = Path(__file__).resolve().parents[1]
CLIENT = ROOT / "examples" / "typed_client.py"
ALLOWLIST = Path(__file__).with_name("stubtest-allowlist.txt")


@pytest.fixture(scope="module")
def mypy(tmp_path_factory):
    """Runs mypy of this interpreter, with one cache for the module's runs; returns (status, output)."""
    pytest.importorskip("mypy", reason="mypy is not installed (the sanitized run leaves it out)")
    cache = tmp_path_factory.mktemp("mypy-cache")

    def run(*args, cwd=None):
        result = subprocess.run([sys.executable, "-m", *args], cwd=cwd, capture_output=True, text=True,
                                timeout=600, env={**os.environ, "MYPY_CACHE_DIR": str(cache)})
        return result.returncode, result.stdout + result.stderr

    return run


def test_the_stub_matches_the_module(mypy):
    status, output = mypy("mypy.stubtest", "--allowlist", str(ALLOWLIST), "tovrel_image_viewer.library")
    assert status == 0, output


def test_the_typed_client_is_clean_under_strict(mypy):
    status, output = mypy("mypy", "--strict", str(CLIENT))
    assert status == 0, output


MISTAKES = {
    "sort_key": ('library.sort_files(listing["files"], "sise", False)', "'sise'"),
    "resize_basis": ('library.resize_files(["a.jpg"], "longest", 800, None, None, None, "rename")',
                     "'longest'"),
    "conflict_policy": ('library.convert_files(["a.png"], "jpg", 90, None, "overwite", False)', "'overwite'"),
    "format_key": ('library.convert_files(["a.png"], "jpeg", 90, None, "skip", False)', "'jpeg'"),
    "listing_key": ('listing["fils"]', '"fils"'),
    "exif_label": ('library.file_info("a.jpg")["exif"]["camera"]', '"camera"'),
    "display_bytes_as_path": ('library.display_source("a.jpg")[0].name', '"name"'),
    "rotation": ('library.rotate_files(["a.jpg"], 45, False)', "45"),
    "paths_as_one_string": ('library.delete_files("a.jpg")', '"str"'),
}

SOUND = """
    rows = library.sort_files(listing["files"], "date", True)
    sizes: list[int] = [row["size"] for row in rows]
    parent: str | None = listing["parent"]
    written = library.resize_files(["a.jpg"], "long", 800, None, None, None, "rename")
    written += library.convert_files(["a.png"], "WEBP", 80, Path("out"), "skip", True)
    written += library.rotate_files(["a.jpg"], -90, keep_original=True)
    source, media = library.display_source(Path("~/a.jpg"))
    info = library.file_info(Path("a.jpg"))
    iso: str | None = info["exif"].get("iso")
    key: str = library._fmt_key(".TIFF")
    encoder: str = library.SAVE_FORMATS["jpg"]
    for fmt in library.SAVE_FORMATS:
        written += library.convert_files(["a.png"], fmt, 90, None, "overwrite", False)
    library.list_dir(Path.home(), show_hidden=True)
"""


def test_mistakes_are_reported_and_sound_calls_are_not(mypy, tmp_path):
    header = "from pathlib import Path\nfrom tovrel_image_viewer import library\nlisting = library.list_dir('.')\n"
    (tmp_path / "sound.py").write_text(header + textwrap.dedent(SOUND))
    for name, (line, _) in MISTAKES.items():
        (tmp_path / f"{name}.py").write_text(header + line + "\n")
    status, output = mypy("mypy", "--strict", ".", cwd=tmp_path)
    assert status == 1, output
    errors = [line for line in output.splitlines() if ": error:" in line]
    assert not [line for line in errors if line.startswith("sound.py")], output
    for name, (_, word) in MISTAKES.items():
        reported = [line for line in errors if line.startswith(f"{name}.py")]
        assert reported and word in reported[0], f"{name}: {output}"


def test_the_typed_client_runs(home, tmp_path):
    folder = tmp_path / "photos"
    folder.mkdir()
    Image.new("RGB", (40, 30), "red").save(folder / "small.png")
    exif = Image.Exif()
    exif[271], exif[272], exif[274] = "Maker", "Model 7", 6
    Image.new("RGB", (400, 300), "blue").save(folder / "large.jpg", exif=exif)
    result = subprocess.run([sys.executable, str(CLIENT), str(folder)], capture_output=True, text=True,
                            timeout=120, env={**os.environ, "PYTHONPATH": ""})
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == f"{folder}: 0 folders, 2 images"
    assert [line.split()[0] for line in lines[1:3]] == ["large.jpg", "small.png"]
    assert lines[3].startswith("large.jpg: 300x400 JPEG, ") and lines[3].endswith(", Maker Model 7")
    assert lines[4].startswith("re-encoded upright: ") and lines[4].endswith(" bytes of image/jpeg")
    assert lines[5].startswith("thumbnail: ")
