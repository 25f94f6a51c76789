"""Reference counts balance: calling every function many times, on its success and its failure
paths, leaves the interpreter with no more allocated blocks than before."""

import gc
import io
import pathlib
import sys
import types

import pytest
from PIL import Image


@pytest.fixture
def photos(tmp_path, home):
    folder = tmp_path / "photos"
    (folder / "sub").mkdir(parents=True)
    exif = Image.Exif()
    exif[274] = 6
    exif[271] = "Maker"
    Image.new("RGB", (40, 30), (200, 10, 10)).save(folder / "a.jpg", exif=exif.tobytes())
    Image.new("RGBA", (20, 10), (0, 0, 255, 100)).save(folder / "b.png")
    (folder / "notes.txt").write_text("text")
    (folder / "bad.png").write_text("not a picture")
    (tmp_path / "out").mkdir()
    return folder


class Incomparable:
    def __eq__(self, other):
        raise RuntimeError("no comparison")


def calls(lib, folder):
    """(name, thunk) pairs: each thunk makes one call that either succeeds or raises."""
    a, b, out = str(folder / "a.jpg"), str(folder / "b.png"), str(folder.parent / "out")
    row = {"name": "a.jpg", "size": 1, "mtime": 2}

    def rename_there_and_back():
        lib.rename_file(lib.rename_file(b, "c.png"), "b.png")

    def delete_a_copy():
        (folder.parent / "out" / "gone.png").write_bytes((folder / "b.png").read_bytes())
        lib.delete_files([str(folder.parent / "out" / "gone.png"), str(folder / "missing.png")])

    def save_one():
        with Image.open(b) as picture:
            lib._save_image(picture, lib.Path(out) / "saved.png", "png", 80)

    def open_one():
        with lib.open_oriented(a):
            pass

    return [
        ("is_image", lambda: lib.is_image(lib.Path(a))),
        ("is_image", lambda: lib.is_image(a)),
        ("open_oriented", open_one),
        ("open_oriented", lambda: lib.open_oriented(str(folder / "bad.png"))),
        ("list_dir", lambda: lib.list_dir(str(folder), True)),
        ("list_dir", lambda: lib.list_dir(a)),
        ("sort_files", lambda: lib.sort_files([row, dict(row, name="B.png")], "type", True)),
        ("sort_files", lambda: lib.sort_files([row, {"name": "x"}], "size", False)),
        ("sort_files", lambda: lib.sort_files([row, dict(row, name="É.png"), dict(row, name="a")], "name", False)),
        ("sort_files", lambda: lib.sort_files([row, dict(row, size=2**70), dict(row, size=1.5)], "size", True)),
        ("sort_files", lambda: lib.sort_files([row, dict(row, size="1")], "size", False)),
        ("list_dir", lambda: lib.list_dir(str(folder), False)),
        ("file_info", lambda: lib.file_info(a)),
        ("file_info", lambda: lib.file_info(str(folder / "notes.txt"))),
        ("thumb_cache_dir", lambda: lib.thumb_cache_dir()),
        ("thumbnail_bytes", lambda: lib.thumbnail_bytes(a, 64)),
        ("thumbnail_bytes", lambda: lib.thumbnail_bytes(a, None)),
        ("thumbnail_bytes", lambda: lib.thumbnail_bytes(a, -(2**70))),
        ("display_source", lambda: lib.display_source(a)),
        ("display_source", lambda: lib.display_source(b)),
        ("display_source", lambda: lib.display_source(str(folder / "bad.png"))),
        ("_media_type", lambda: lib._media_type(".png")),
        ("_media_type", lambda: lib._media_type([])),
        ("_destination", lambda: lib._destination(lib.Path(b), out, ".jpg", "overwrite")),
        ("_destination", lambda: lib._destination(lib.Path(a), None, None, "skip")),
        ("_destination", lambda: lib._destination(lib.Path(a), None, ".png", "skip")),
        ("rotate_files", lambda: lib.rotate_files([b, b], 180, False)),
        ("rotate_files", lambda: lib.rotate_files([b], 45, False)),
        ("rotate_files", lambda: lib.rotate_files([], 90.0, False)),
        ("rotate_files", lambda: lib.rotate_files([], 2**70, False)),
        ("rotate_files", lambda: lib.rotate_files([], Incomparable(), False)),
        ("_save_image", save_one),
        ("_save_image", lambda: lib._save_image(None, lib.Path(out) / "x.png", "tiff", 1)),
        ("_save_image", lambda: lib._save_image(Image.new("P", (4, 4)), io.BytesIO(), "jpg", 500)),
        ("resize_files", lambda: lib.resize_files([a, "nowhere"], "percent", 50, None, None, out, "overwrite")),
        ("resize_files", lambda: lib.resize_files([a], "nonsense", 50, None, None, out, "overwrite")),
        ("_fmt_key", lambda: lib._fmt_key(".JPEG")),
        ("_fmt_key", lambda: lib._fmt_key(None)),
        ("convert_files", lambda: lib.convert_files([b], "jpg", 80, out, "overwrite", False)),
        ("convert_files", lambda: lib.convert_files([b, lib.Path(b)], "png", 80, out, "overwrite", False)),
        ("convert_files", lambda: lib.convert_files([b], "jpeg", 80, out, "overwrite", False)),
        ("rename_file", rename_there_and_back),
        ("rename_file", lambda: lib.rename_file(a, "..")),
        ("apply_rename_pattern", lambda: lib.apply_rename_pattern("a.JPG", "[%YYYY]_[%N]_###", 7, "f", None)),
        ("apply_rename_pattern", lambda: lib.apply_rename_pattern("a.JPG", None, 7, "f", None)),
        ("apply_rename_pattern", lambda: lib.apply_rename_pattern("a.JPG", "[%DD]_#_##", "7", "f", "x")),
        ("delete_files", delete_a_copy),
        ("delete_files", lambda: lib.delete_files([a, 3])),
        ("make_folder", lambda: lib.make_folder(str(folder), "sub")),
        ("make_folder", lambda: lib.make_folder(str(folder), "")),
        ("home_folder", lambda: lib.home_folder()),
        ("home_folder", lambda: lib.home_folder(1)),
        ("list_dir", lambda: lib.list_dir(**{"folder": str(folder), "extra": 1})),
    ]


def run(thunk, times):
    for _ in range(times):
        try:
            thunk()
        except Exception:
            pass


def test_every_function_is_covered(lib, photos):
    covered = {name for name, _ in calls(lib, photos)}
    assert covered == {name for name, value in vars(lib).items() if type(value) is type(lib.is_image)}


CASES = len(calls(types.SimpleNamespace(Path=None), pathlib.Path("/")))


LEAK_WINDOW = 400


def blocks_grown(thunk, times):
    gc.collect()
    before = sys.getallocatedblocks()
    run(thunk, times)
    gc.collect()
    return sys.getallocatedblocks() - before


@pytest.mark.parametrize("case", range(CASES))
def test_calls_do_not_leak(lib, photos, case):
    if sys.getallocatedblocks() == 0:
        pytest.skip("the interpreter does not count its blocks (PYTHONMALLOC=malloc)")
    name, thunk = calls(lib, photos)[case]
    run(thunk, 40)
    # The host and Pillow fill free lists and caches for a while, longer on a busy machine; a kept
    # reference grows without end instead, by at least one block a call in every window. So one
    # window that grew by less than three blocks in four calls clears the function.
    windows = []
    while len(windows) < 6 and (not windows or windows[-1] >= LEAK_WINDOW * 3 // 4):
        windows.append(blocks_grown(thunk, LEAK_WINDOW))
    assert windows[-1] < LEAK_WINDOW * 3 // 4, f"{name}: blocks grew by {windows} in windows of {LEAK_WINDOW} calls"
