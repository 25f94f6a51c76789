"""What the forms accept and what the panel says, without a window."""

import os

import pytest
from PIL import Image

from viewer_helpers import photo
from viewer_app.files import trash
from viewer_app.media import forms
from viewer_app.media.describe import elide_middle, exposure_text, exif_date_text, focal_text, info_lines
from viewer_app.media.picture import decode_for_view, display_mode
from viewer_app.model.folder import natural_key
from viewer_app.model.messages import friendly

BASE = {"basis": "long", "value": "1600", "width": "1920", "height": "1080", "folder": "", "in_place": False,
        "policy": "rename"}


@pytest.mark.parametrize("changes, error", [
    ({"value": ""}, "Pixels: enter a number"),
    ({"value": "  "}, "Pixels: enter a number"),
    ({"value": "0"}, "Pixels: must be more than 0"),
    ({"value": "-5"}, "Pixels: must be more than 0"),
    ({"value": "abc"}, "Pixels: 'abc' is not a number"),
    ({"value": "inf"}, "Pixels: enter a finite number"),
    ({"value": "nan"}, "Pixels: enter a finite number"),
    ({"basis": "percent", "value": "251600"},
     "a.jpg would become 1,006,400 × 754,800 px, too large: at most 65,535 px a side"),
    ({"basis": "percent", "value": "3000"},
     "a.jpg would become 12,000 × 9,000 px, too large: at most 89,478,485 pixels"),
    ({"basis": "width", "value": "70000"}, "a.jpg would become 70,000 × 52,500 px, too large: at most 65,535 px a side"),
    ({"basis": "resolution", "width": "0"}, "Width: must be more than 0"),
    ({"basis": "resolution", "height": "10.5"}, "Height: '10.5' is not a whole number"),
    ({"basis": "bogus"}, "Basis: choose one of percent, long, short, width, height, resolution"),
])
def test_resize_refuses_what_would_ruin_or_explode_a_photo(changes, error):
    checked = forms.check_resize(dict(BASE, **changes), ["/p/a.jpg"], {"/p/a.jpg": (400, 300)})
    assert checked.error == error and not checked.ok


def test_resize_measures_the_upright_picture_and_defaults_to_a_folder_beside_it(tmp_path):
    turned = photo(tmp_path / "t.jpg", (1, 2, 3), size=(300, 200), orientation=6)
    assert forms.upright_size(turned) == (200, 300)
    checked = forms.check_resize(dict(BASE, basis="width", value="40000"), [str(turned)])
    assert checked.error == "t.jpg would become 40,000 × 60,000 px, too large: at most 89,478,485 pixels"
    checked = forms.check_resize(dict(BASE, value="100"), [str(turned)])
    assert checked.values["folder"] == str(tmp_path / "resized") and checked.values["replaced"] == []


def test_replaced_originals_counts_sources_and_files_an_overwrite_would_take(tmp_path):
    for name in ("a.jpg", "b.png", "b.jpg", "c.png"):
        (tmp_path / name).write_bytes(b"x")
    sources = [str(tmp_path / name) for name in ("a.jpg", "b.png", "c.png")]
    # In place, same format: a.jpg is written over itself; b.jpg is another photo, replaced only on overwrite.
    assert forms.replaced_originals(sources, None, ".jpg", "rename") == [str(tmp_path / "a.jpg")]
    assert forms.replaced_originals(sources, None, ".jpg", "overwrite") == [str(tmp_path / n) for n in ("a.jpg", "b.jpg")]
    checked = forms.check_convert({"fmt": "jpg", "quality": "90", "in_place": True, "policy": "rename"},
                                  sources, ("jpg", "png"))
    assert checked.values["folder"] is None and checked.values["replaced"] == [str(tmp_path / "a.jpg")]
    pixels, lossless = forms.ROTATE_METHODS[1], forms.ROTATE_METHODS[0]
    assert forms.check_rotate({"degrees": "90", "keep": False, "method": pixels}, sources).values["replaced"] == sources
    assert forms.check_rotate({"degrees": "90", "keep": True, "method": pixels}, sources).values["replaced"] == []
    # A lossless turn replaces no original: only the PNGs, re-encoded, are.
    assert forms.check_rotate({"degrees": "90", "keep": False, "method": lossless}, sources).values["replaced"] == \
        sources[1:]


def test_an_output_folder_that_is_a_file_is_refused(tmp_path):
    (tmp_path / "resized").write_text("x")
    checked = forms.check_resize(dict(BASE, value="10"), [str(tmp_path / "a.jpg")], {})
    assert checked.error == f"Output folder: {tmp_path / 'resized'} is a file"


@pytest.mark.parametrize("quality, error", [("0", "JPEG quality: must be more than 0"),
                                            ("101", "JPEG quality: at most 100"),
                                            ("9.5", "JPEG quality: '9.5' is not a whole number")])
def test_convert_quality(quality, error):
    checked = forms.check_convert({"fmt": "jpg", "quality": quality, "policy": "rename"}, ["/p/a.png"], ("jpg",))
    assert checked.error == error


@pytest.mark.parametrize("name, problem", [
    ("b.jpg", None),
    ("holiday 2024.jpg", None),
    ("x.", None),
    ("", "the name is empty"),
    ("a/b.jpg", "a name cannot hold “/”"),
    (" b.jpg", "a name cannot start or end with a space"),
    ("b.jpg ", "a name cannot start or end with a space"),
    (".jpg", "the name before the extension is empty"),
    (".b.jpg", "a name starting with “.” makes the file hidden"),
    ("..", "“.” and “..” name folders"),
])
def test_names_that_move_hide_or_lose_a_file_are_refused(name, problem):
    assert forms.name_problem(name) == problem


@pytest.mark.parametrize("name, selected", [("IMG_1.jpg", 5), ("archive.tar.gz", 11), ("README", 6), (".bashrc", 7)])
def test_f2_selects_the_stem(name, selected):
    assert forms.stem_length(name) == selected


def test_pattern_refuses_empty_patterns_and_names_it_would_break():
    rows = lambda pattern, start: [("/p/a.jpg", pattern.replace("#", str(start)) + ".jpg", None)]  # noqa: E731
    assert forms.check_pattern({"pattern": "  ", "start": "1"}, rows).error == "Pattern: enter a pattern"
    assert forms.check_pattern({"pattern": "x/#", "start": "1"}, rows).error == "a.jpg: a name cannot hold “/”"
    assert forms.check_pattern({"pattern": "x#", "start": "z"}, rows).error == "First number: 'z' is not a whole number"
    assert forms.check_pattern({"pattern": "x#", "start": ""}, rows).values["rows"][0][1] == "x1.jpg"


@pytest.mark.parametrize("shape, text, shown", [
    (exposure_text, "0.004", "1/250 s"),
    (exposure_text, "0.008", "1/125 s"),
    (exposure_text, "2.5", "2.5 s"),
    (exposure_text, "0.3", "3/10 s"),
    (exposure_text, "nan", "nan"),
    (focal_text, "35.0", "35 mm"),
    (focal_text, "4.2", "4.2 mm"),
    (exif_date_text, "2024:06:01 09:30:00", "2024-06-01 09:30:00"),
    (exif_date_text, "sometime", "sometime"),
])
def test_panel_values_read_as_a_photographer_writes_them(shape, text, shown):
    assert shape(text) == shown


def test_panel_lines_keep_the_module_order_and_one_date_format():
    info = {"size": 1234567, "width": 4000, "height": 3000, "format": "JPEG", "mtime": 0,
            "exif": {"make": "M", "datetime": "2024:06:01 09:30:00", "exposure": "0.004", "iso": "200",
                     "focal": "35.0"}}
    lines = dict(info_lines(info))
    assert list(lines) == ["Size", "Pixels", "Format", "Modified", "Make", "Taken", "Exposure", "ISO", "Focal length"]
    assert lines["Size"] == "1,234,567 bytes (1.2 MB)" and lines["Exposure"] == "1/250 s"
    assert len(lines["Modified"]) == len(lines["Taken"]) == len("2024-06-01 09:30:00")


def test_elided_paths_keep_both_ends():
    path = "/home/someone/Pictures/Summer holidays/IMG_0042.jpg"
    shown = elide_middle(path, lambda text: len(text) <= 20)
    assert len(shown) == 20 and shown.startswith("/home") and shown.endswith("0042.jpg") and "…" in shown
    assert elide_middle("/short", lambda text: len(text) <= 20) == "/short"


def test_natural_order_puts_img2_before_img10():
    names = ["img10.jpg", "IMG2.jpg", "img1.jpg", "img02b.jpg", "a.jpg"]
    assert sorted(names, key=natural_key) == ["a.jpg", "img1.jpg", "IMG2.jpg", "img02b.jpg", "img10.jpg"]


@pytest.mark.parametrize("mode, value, grey", [("I;16", 20000, 78), ("I", 65535, 255), ("I", 200, 200),
                                               ("F", 0.5, 128)])
def test_wide_modes_are_scaled_not_clipped(mode, value, grey):
    shown = display_mode(Image.new(mode, (4, 4), value))
    assert shown.mode == "L" and abs(shown.getpixel((0, 0)) - grey) <= 1


def test_a_turned_jpeg_is_decoded_upright_at_the_size_shown(tmp_path):
    turned = photo(tmp_path / "t.jpg", (200, 10, 10), size=(1600, 1200), orientation=6)
    opened = decode_for_view(str(turned), (400, 400))
    assert opened.size == (1200, 1600) and not opened.full
    assert opened.picture.height >= 400 and opened.picture.height < 1600  # draft: a reduced decode
    assert opened.picture.width / opened.picture.height == pytest.approx(0.75, abs=0.01)
    full = decode_for_view(str(turned), (400, 400), full=True)
    assert full.full and full.picture.size == (1200, 1600)
    (tmp_path / "bad.jpg").write_text("no")
    assert decode_for_view(str(tmp_path / "bad.jpg"), (400, 400)).error == (
        "Could not open bad.jpg: it is not a picture this viewer can read")


@pytest.mark.parametrize("error, text", [
    (OSError(28, "No space left on device"), "Could not rotate IMG_1.jpg: the disk is full"),
    (PermissionError(13, "Permission denied"), "Could not rotate IMG_1.jpg: permission was refused"),
    (FileExistsError("/p/IMG_1.jpg"), "Could not rotate IMG_1.jpg: a file of that name already exists"),
    (KeyError("tiff"), "Could not rotate IMG_1.jpg: this viewer cannot write that format"),
    (RuntimeError("boom"), "Could not rotate IMG_1.jpg: something unexpected went wrong"),
])
def test_errors_read_in_one_friendly_format(error, text):
    assert friendly("rotate", "IMG_1.jpg", error) == text


def test_undo_puts_a_trashed_file_back_but_never_over_a_new_one(tmp_path, trash_home):
    first = photo(tmp_path / "a.jpg", (1, 2, 3))
    trash.move_to_trash(str(first))
    (tmp_path / "a.jpg").write_bytes(b"new")  # a new file took the name meanwhile
    with pytest.raises(FileExistsError):
        trash.restore(str(first))
    os.remove(first)
    assert trash.restore(str(first)) == str(first) and Image.open(first).size == (320, 240)
    with pytest.raises(FileNotFoundError):
        trash.restore(str(tmp_path / "never.jpg"))
