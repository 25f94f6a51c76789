"""HEIC and RAW files are listed, shown upright and described through the module; a RAW without a
preview says so; edits never write into a RAW or HEIC file and their forms say which files they pass by."""

import hashlib
import io
from pathlib import Path

import pytest
from PIL import Image

import format_samples as samples
from viewer_helpers import photo, settle
from driving import run_scenario
from viewer_app.media import formats
from viewer_app.media.picture import decode_for_view
from viewer_app.ui import xvfb

DRIVER = Path(__file__).with_name("formats_driver.py")
needs_display = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))
BLUE, RED = (30, 30, 220), (200, 40, 40)
# name, how it is made, upright size, where the blue quarter ends up (the file holds it top-left)
SHOWN = [
    ("a.heic", lambda path: samples.heic(path), (320, 240), "up_left"),
    ("b.dng", lambda path: samples.dng(path, flip=6), (240, 320), "up_right"),  # a quarter turn clockwise
    ("c.nef", lambda path: samples.dng(path, flip=8, preview="rgb"), (240, 320), "down_left"),
    ("d.cr2", lambda path: samples.dng(path, flip=3), (320, 240), "down_right"),
]


def near(pixel, colour, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def quarter(picture, where):
    """The pixel in the middle of one quarter of a picture."""
    x = picture.width // 4 if where in ("up_left", "down_left") else 3 * picture.width // 4
    y = picture.height // 4 if where.startswith("up") else 3 * picture.height // 4
    return picture.convert("RGB").getpixel((x, y))


@pytest.fixture
def registered(lib):
    assert formats.register(lib) == []
    return lib


@pytest.fixture
def mixed(tmp_path):
    """HEIC, RAW files of several makes and layouts, a RAW without a preview, a damaged one, a JPEG."""
    folder = tmp_path / "mixed"
    folder.mkdir()
    for name, make, _, _ in SHOWN:
        make(folder / name)
    samples.dng(folder / "e.dng", preview=None)
    (folder / "f.arw").write_bytes(b"II*\0" + b"not a raw file" * 20)
    photo(folder / "g.jpg", (40, 170, 60), orientation=6)
    return folder


def test_register_teaches_the_module_the_suffixes_once(lib):
    assert formats.register(lib) == [] and formats.register(lib) == []
    assert {".heic", ".heif", ".dng", ".cr2", ".nef", ".arw"} <= lib.IMAGE_SUFFIXES
    assert lib.is_image(Path("IMG_0001.HEIC")) and lib.is_image(Path("DSC_1.NEF"))
    assert Image.ID[0] == formats.RAW_FORMAT  # before Pillow's TIFF reader, which takes RAW headers too


@pytest.mark.parametrize("name, make, size, blue", SHOWN, ids=[row[0] for row in SHOWN])
def test_module_lists_shows_and_describes_heic_and_raw_upright(registered, tmp_path, name, make, size, blue):
    path = tmp_path / name
    make(path)
    assert [row["name"] for row in registered.list_dir(str(tmp_path))["files"]] == [name]
    info = registered.file_info(str(path))
    assert (info["width"], info["height"]) == size
    assert info["format"] == ("HEIF" if name.endswith(".heic") else "RAW")
    thumbnail = Image.open(io.BytesIO(registered.thumbnail_bytes(str(path), 128)))
    assert (thumbnail.width > thumbnail.height) == (size[0] > size[1])
    assert near(quarter(thumbnail, blue), BLUE) and near(quarter(thumbnail, "down_right" if blue == "up_left"
                                                                 else "up_left"), RED)
    opened = decode_for_view(str(path), (800, 600))
    assert opened.problem is None and opened.size == size
    assert near(quarter(opened.picture, blue), BLUE)


def test_a_non_raw_tiff_is_still_read_by_pillow(registered, tmp_path):
    Image.new("RGB", (40, 30), "teal").save(tmp_path / "scan.tif")
    assert registered.file_info(str(tmp_path / "scan.tif"))["format"] == "TIFF"


@pytest.mark.parametrize("make, words", [
    (lambda path: samples.dng(path, preview=None), "has no embedded preview"),
    (lambda path: path.write_bytes(b"II*\0" + bytes(300)), "damaged"),
    (lambda path: path.write_bytes(b""), "damaged"),
])
def test_a_raw_without_a_usable_preview_says_so(registered, tmp_path, make, words):
    path = tmp_path / "x.dng"
    make(path)
    opened = decode_for_view(str(path), (800, 600))
    assert opened.picture is None and words in opened.error and "Error" not in opened.error
    with pytest.raises(formats.NoPreview, match=words):
        registered.thumbnail_bytes(str(path))


def digests(folder):
    return {path.name: hashlib.sha256(path.read_bytes()).hexdigest() for path in folder.iterdir() if path.is_file()}


@pytest.mark.parametrize("start", [
    lambda ctl: ctl.rotate(90, False),
    lambda ctl: ctl.resize("percent", 50, None, None, None, "overwrite"),  # in the photos' own folder
], ids=["rotate", "resize"])
def test_edits_pass_by_raw_and_heic_and_never_write_them(controller, mixed, start):
    before = digests(mixed)
    controller.open_folder(str(mixed))
    settle(controller)
    controller.model.select_all()
    batch = start(controller)
    settle(controller, lambda: batch.finished and controller.idle())
    skipped = {Path(path).name: problem.text for path, problem in batch.skipped}
    assert set(skipped) == {"a.heic", "b.dng", "c.nef", "d.cr2", "e.dng", "f.arw"}
    assert "a RAW file is never written" in skipped["b.dng"] and "HEIC/HEIF cannot be written" in skipped["a.heic"]
    assert [Path(path).name for path in batch.written] == ["g.jpg"]
    after = digests(mixed)
    assert {name: after[name] for name in before if name != "g.jpg"} == {
        name: digest for name, digest in before.items() if name != "g.jpg"}


def test_converting_raw_writes_its_preview_and_never_trashes_it(controller, mixed, trash_home):
    controller.open_folder(str(mixed))
    settle(controller)
    controller.model.click(controller.model.index_of(str(mixed / "b.dng")))
    batch = controller.convert("png", 90, str(mixed / "out"), "rename", True)
    settle(controller, lambda: batch.finished and controller.idle())
    assert (mixed / "b.dng").exists() and not trash_home.exists()
    with Image.open(mixed / "out" / "b.png") as written:
        assert written.size == (240, 320) and near(quarter(written, "up_right"), BLUE)


@pytest.mark.parametrize("action, expected", [
    ("rotate", ["Skipped, RAW and HEIC/HEIF files cannot be written: b.dng, a.heic."]),
    ("resize", ["Skipped, RAW and HEIC/HEIF files cannot be written: b.dng, a.heic."]),
    ("convert", ["camera's embedded preview", "HEIC/HEIF files are read"]),
])
def test_edit_forms_say_what_happens_to_heic_and_raw(action, expected):
    notes = formats.edit_notes(["/p/b.dng", "/p/a.heic", "/p/c.jpg"], action)
    assert len(notes) == len(expected) and all(part in note for part, note in zip(expected, notes))
    assert formats.edit_notes(["/p/c.jpg"], action) == []


def drive(base, folder, scenario):
    return run_scenario(DRIVER, base, folder, scenario)[1]

@needs_display
def test_window_shows_heic_and_raw_upright_in_grid_and_picture(tmp_path, mixed):
    samples.wide_gamut_jpeg(mixed / "wide.jpg")
    report = drive(tmp_path, mixed, "shown")
    assert set(report["names"]) == {"a.heic", "b.dng", "c.nef", "d.cr2", "e.dng", "f.arw", "g.jpg", "wide.jpg"}
    cells, pictures = report["cells"], report["pictures"]
    for name, _, size, blue in SHOWN:
        assert cells[name]["state"] == "ready", name
        shown = pictures[name]
        assert shown["error"] is None and shown["size"] == list(size), name
        if blue != "down_right":
            assert near(cells[name]["pixels"][blue], BLUE) and near(shown["pixels"][blue], BLUE), name
        assert f"{size[0]} × {size[1]}" in shown["info"] or f"{size[0]}×{size[1]}" in shown["info"] \
            or str(size[0]) in shown["info"], shown["info"]
    assert near(cells["g.jpg"]["pixels"]["centre"], (40, 170, 60)) and pictures["g.jpg"]["size"] == [240, 320]
    # The wide-gamut photo (60, 180, 60) is shown in sRGB, more saturated: in the grid and at every zoom.
    wide = pictures["wide.jpg"]
    for pixel in [cells["wide.jpg"]["pixels"]["centre"], wide["pixels"]["centre"], wide["actual"], *wide["levels"]]:
        assert pixel[0] < 25 and pixel[1] > 165 and pixel[2] < 55, wide
    for name, words in (("e.dng", "has no embedded preview"), ("f.arw", "damaged")):
        assert cells[name]["state"] == "failed" and words in cells[name]["reason"], cells[name]
        assert words in pictures[name]["error"], pictures[name]


@needs_display
def test_window_edit_forms_name_the_files_passed_by_and_rotation_leaves_them(tmp_path, mixed):
    report = drive(tmp_path, mixed, "edits")
    notes = report["notes"]
    for title in ("Rotate", "Resize"):
        line = next(note for note in notes[title] if note.startswith("Skipped"))
        assert all(name in line for name in ("a.heic", "b.dng", "c.nef")) or "more" in line, line
    assert any("embedded preview" in note and "never moved to the trash" in note for note in notes["Convert"])
    assert "g.jpg" in report["question"] and "dng" not in report["question"] and "heic" not in report["question"]
    changed = [name for name in report["before"] if report["before"][name] != report["after"].get(name)]
    assert changed == ["g.jpg"], report["rotate"]
