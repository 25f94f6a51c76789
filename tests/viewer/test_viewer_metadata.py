"""Lossless JPEG turns through the orientation tag, and resize and convert keeping EXIF, XMP, IPTC
and the colour profile: in a real window on photos laid out as different cameras write them, and on
full and read-only disks."""

import os
import random
import signal
import subprocess
import sys
from pathlib import Path

import exiv2
import pytest
from PIL import Image, ImageCms, ImageOps

import mounts
import photos
from viewer_helpers import VIEWER, settle  # noqa: F401  (puts the viewer on the path)
from driving import run_scenario
from viewer_app.files import temporary_names
from viewer_app.media import forms, lossless_turn, metadata
from viewer_app.ui import xvfb
import tovrel_image_viewer.library as library

DRIVER = Path(__file__).with_name("metadata_driver.py")
needs_display = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))
SIZE = (240, 160)
SRGB = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
GPS = {"Exif.GPSInfo.GPSLatitudeRef": "N", "Exif.GPSInfo.GPSLatitude": "52/1 22/1 1234/100",
       "Exif.GPSInfo.GPSLongitudeRef": "E", "Exif.GPSInfo.GPSLongitude": "4/1 53/1 3300/100"}


# Photos as cameras write them ------------------------------------------------------------------

def camera_jpeg(path, orientation=None, make="Tovrel", big_endian=False, maker_note=0, gps=False,
                preview=False, icc=True, xmp_orientation=False, iptc=False, seed=1):
    """A noisy JPEG with the EXIF a camera of that kind writes, set through exiv2; orientation None:
    no EXIF at all."""
    picture = photos.noise(SIZE, seed)
    picture.save(path, quality=90, **({"icc_profile": SRGB} if icc else {}))
    if orientation is None:
        return path
    image = exiv2.ImageFactory.open(str(path))
    image.readMetadata()
    exif = image.exifData()
    exif["Exif.Image.Make"] = make
    exif["Exif.Image.Model"] = f"{make} One"
    exif["Exif.Image.Orientation"] = exiv2.UShortValue(orientation)
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09"
    exif["Exif.Photo.PixelXDimension"] = exiv2.ULongValue(SIZE[0])
    exif["Exif.Photo.PixelYDimension"] = exiv2.ULongValue(SIZE[1])
    if maker_note:  # a maker's private block, tens of kilobytes of it
        exif["Exif.Photo.MakerNote"] = exiv2.DataValue(random.Random(seed).randbytes(maker_note))
    if gps:
        for key, value in GPS.items():
            exif[key] = value
    if preview:
        small = path.with_suffix(".preview")
        picture.resize((SIZE[0] // 4, SIZE[1] // 4)).save(small, "JPEG")
        exiv2.ExifThumb(exif).setJpegThumbnail(small.read_bytes())
        small.unlink()
    if xmp_orientation:
        image.xmpData()["Xmp.tiff.Orientation"] = str(orientation)
        image.xmpData()["Xmp.exif.GPSLatitude"] = "52,22.2N" if gps else "0,0N"
    if iptc:
        image.iptcData()["Iptc.Application2.Keywords"] = "harbour"
    if big_endian:
        image.setByteOrder(exiv2.ByteOrder.bigEndian)
    image.writeMetadata()
    return path


def camera_folder(folder):
    """A phone's, an SLR's and a compact's photos, one of each orientation, a scan without EXIF."""
    folder.mkdir()
    camera_jpeg(folder / "phone.jpg", 6, make="Phone", gps=True, xmp_orientation=True, seed=2)
    camera_jpeg(folder / "slr.jpg", 8, make="Slr", big_endian=True, maker_note=40000, gps=True, preview=True,
                iptc=True, seed=3)
    for orientation in range(1, 9):
        camera_jpeg(folder / f"o{orientation}.jpg", orientation, make="Compact", seed=10 + orientation)
    camera_jpeg(folder / "scan.jpg", None, seed=4)
    camera_jpeg(folder / "bare.jpg", None, icc=False, seed=5)
    (folder / "o3.jpg").chmod(0o640)
    return {path.name: path.read_bytes() for path in folder.iterdir()}


# What a file holds ------------------------------------------------------------------------------

def tags(path):
    """Every EXIF, XMP and IPTC datum as text, and the ICC profile, as exiv2 reads them."""
    image = exiv2.ImageFactory.open(str(path))
    image.readMetadata()
    found = {datum.key(): datum.toString() for data in (image.exifData(), image.xmpData(), image.iptcData())
             for datum in data}
    found["icc"] = bytes(image.iccProfile().data()) if image.iccProfileDefined() else None
    return found


def scan_data(data):
    """The bytes from the first start-of-scan marker on: the coded pixels."""
    return data[data.index(b"\xff\xda"):]


def upright(path):
    with library.open_oriented(path) as picture:
        return picture.convert("RGB")


def temporaries(folder):
    return [name for name in os.listdir(folder) if name.startswith(temporary_names.TEMPORARY_PREFIX)]


def drive(base, folder, scenario, args=None):
    return run_scenario(DRIVER, base, folder, scenario, args)

# Orientation arithmetic -------------------------------------------------------------------------

@pytest.mark.parametrize("orientation, quarter_turns, expected", [
    (1, 1, 6), (6, 1, 3), (3, 1, 8), (8, 1, 1),  # plain turns go round 1 → 6 → 3 → 8
    (1, 2, 3), (6, 3, 1), (2, 1, 7), (5, 1, 2), (4, 1, 5), (7, 2, 5),  # mirrored ones stay mirrored
    (0, 1, 6), (9, 1, 6),  # no usable tag: the picture is shown as stored
])
def test_orientation_after_a_turn(orientation, quarter_turns, expected):
    assert metadata.turned_orientation(orientation, quarter_turns) == expected


@pytest.mark.parametrize("orientation", range(1, 9))
def test_a_turned_tag_shows_the_shown_picture_turned(orientation):
    """Checked against Pillow's reading of the tag, for every orientation and turn."""
    stored = photos.noise((6, 4), orientation)

    def shown(tag):
        tagged = stored.copy()
        tagged.getexif()[274] = tag
        return ImageOps.exif_transpose(tagged).tobytes()

    for quarter_turns in (1, 2, 3):
        turned = metadata.turned_orientation(orientation, quarter_turns)
        expected = Image.frombytes("RGB", (6, 4) if orientation < 5 else (4, 6), shown(orientation))
        assert shown(turned) == expected.rotate(-90 * quarter_turns, expand=True).tobytes()


# Lossless turns in the window -------------------------------------------------------------------

@pytest.fixture(scope="module")
def turned(tmp_path_factory):
    base = tmp_path_factory.mktemp("turns")
    folder = base / "photos"
    originals = camera_folder(folder)
    before = base / "before"
    before.mkdir()
    for name, data in originals.items():
        (before / name).write_bytes(data)
    photos.photo(folder / "zz_shot.png", SIZE, seed=6)
    output, report = drive(base, folder, "turns")
    return folder, before, output, report


@needs_display
def test_the_rotate_form_turns_jpegs_losslessly_by_default_and_says_what_re_encodes(turned):
    _, _, _, report = turned
    first = report["edits"][0]
    assert first["defaults"]["method"] == forms.ROTATE_METHODS[0]
    assert "re-encodes" in forms.ROTATE_METHODS[1]
    assert any("no original to keep" in note and "re-encoded" in note for note in first["notes"])
    # The scans hold no EXIF to keep an orientation in: they are left as they are, and pixels offered.
    skipped = "".join(f"\nSkipped {name}: it has no EXIF block to hold the orientation (choose “rotate pixels” for it)"
                      for name in ("bare.jpg", "scan.jpg"))
    assert [edit["report"] for edit in report["edits"][:4]] == [f"Rotate 90°: 10 files written, 2 skipped{skipped}"] * 4


@needs_display
def test_each_turn_rewrites_only_the_orientation_tag(turned):
    _, before, output, _ = turned
    for path in sorted(before.iterdir()):
        after = output / "after-1" / path.name
        if path.name in ("scan.jpg", "bare.jpg"):
            assert after.read_bytes() == path.read_bytes()  # no EXIF: not turned
            continue
        old, new = tags(path), tags(after)
        orientation = int(old.get("Exif.Image.Orientation", 1))
        assert int(new["Exif.Image.Orientation"]) == metadata.turned_orientation(orientation, 1), path.name
        if "Xmp.tiff.Orientation" in old:
            assert new["Xmp.tiff.Orientation"] == new["Exif.Image.Orientation"]
        changed = {key for key in old.keys() | new.keys() if old.get(key) != new.get(key)}
        assert changed <= {"Exif.Image.Orientation", "Xmp.tiff.Orientation", "Exif.Image.ExifTag",
                           "Exif.Image.GPSTag", "Exif.Thumbnail.JPEGInterchangeFormat"}, (path.name, changed)
        assert scan_data(after.read_bytes()) == scan_data(path.read_bytes()), path.name
        # What the module shows (display, thumbnails, information) is the picture turned.
        assert upright(after).tobytes() == upright(path).rotate(-90, expand=True).tobytes(), path.name
        info = library.file_info(str(after))
        assert (info["width"], info["height"]) == upright(path).size[::-1]
    assert (output / "after-1" / "o3.jpg").stat().st_mode & 0o777 == 0o640
    assert tags(output / "after-1" / "slr.jpg")["Exif.Photo.MakerNote"] == tags(before / "slr.jpg")[
        "Exif.Photo.MakerNote"]


@needs_display
def test_four_turns_give_back_the_pixels_and_the_orientation_and_keep_nothing_aside(turned):
    _, before, output, _ = turned
    for path in before.iterdir():
        after = output / "after-4" / path.name
        assert upright(after).tobytes() == upright(path).tobytes(), path.name
        assert int(tags(after).get("Exif.Image.Orientation", 1)) == int(tags(path).get("Exif.Image.Orientation", 1))
        assert scan_data(after.read_bytes()) == scan_data(path.read_bytes())
    listed = os.listdir(output / "after-4")
    assert "OXA originals" not in listed and not temporaries(output / "after-4")


@needs_display
def test_rotate_pixels_re_encodes_and_keeps_the_original_and_other_formats_always_re_encode(turned):
    folder, before, output, report = turned
    png_turn, pixel_turn = report["edits"][4:6]
    assert png_turn["report"] == pixel_turn["report"] == "Rotate 90°: 1 file written"
    kept = folder / "OXA originals"
    assert sorted(os.listdir(kept)) == ["phone.jpg", "zz_shot.png"]
    assert (kept / "phone.jpg").read_bytes() == (output / "after-4" / "phone.jpg").read_bytes()
    with Image.open(output / "after-pixels" / "phone.jpg") as rotated:
        assert 274 not in rotated.getexif()  # the module wrote the pixels upright
        assert rotated.size == upright(before / "phone.jpg").size[::-1]
    with Image.open(output / "after-pixels" / "zz_shot.png") as rotated:
        assert rotated.size == SIZE[::-1]


# Lossless turns that cannot be written ----------------------------------------------------------

def rotate(controller, folder, names, degrees=90):
    controller.open_folder(str(folder))
    settle(controller)
    controller.click(controller.model.index_of(str(folder / names[0])))
    for name in names[1:]:
        controller.click(controller.model.index_of(str(folder / name)), toggle=True)
    batch = controller.rotate(degrees, True)
    settle(controller, lambda: batch.finished)
    settle(controller)
    return batch


def test_a_turn_on_a_full_disk_leaves_the_photo_as_it_was_and_no_temporary(controller):
    with mounts.tmpfs("size=4m") as card:
        folder = card / "DCIM"
        folder.mkdir()
        photo = camera_jpeg(folder / "big.jpg", 1, maker_note=30000, gps=True)
        exif = Image.Exif()
        exif[0x0112] = 1
        # About 0.9 MB: a copy needs that free.
        photos.photo(folder / "wide.jpg", (1000, 800), quality=95, exif=exif.tobytes())
        before = {path.name: path.read_bytes() for path in folder.iterdir()}
        mounts.fill_but(card, 200_000)
        batch = rotate(controller, folder, ["big.jpg", "wide.jpg"])
        assert [Path(path).name for path, _ in batch.skipped] == ["wide.jpg"]
        assert "Skipped wide.jpg: the disk is full" in batch.report()
        assert batch.written == [str(photo)]  # the small one still fitted
        assert (folder / "wide.jpg").read_bytes() == before["wide.jpg"]
        assert not temporaries(folder)
        os.unlink(card / "filler")
        batch = rotate(controller, folder, ["wide.jpg"])
        assert not batch.skipped and metadata.read_orientation(folder / "wide.jpg") == 6


def test_a_turn_on_a_read_only_card_is_refused_and_reported(controller):
    with mounts.tmpfs("size=4m") as card:
        photo = camera_jpeg(card / "a.jpg", 3)
        before = photo.read_bytes()
        done = mounts.run("mount", "-o", "remount,ro", str(card))
        if done.returncode != 0:
            pytest.skip(f"this root cannot remount a tmpfs read-only: {done.stderr.strip()}")
        batch = rotate(controller, card, ["a.jpg"])
        assert batch.written == [] and "Skipped a.jpg:" in batch.report()
        assert "read-only" in batch.report() or "permission" in batch.report()
        assert photo.read_bytes() == before


KILLED_TURN = """
import os, signal, sys
sys.path.insert(0, sys.argv[1])
from viewer_app.media import lossless_turn

os.fsync = lambda descriptor: os.kill(os.getpid(), signal.SIGKILL)  # killed with the copy written, unflushed
lossless_turn.turn(sys.argv[2], 90)
"""


def test_a_turn_killed_before_its_rename_leaves_the_photo_and_a_temporary_the_module_hides(tmp_path, home):
    photo = camera_jpeg(tmp_path / "a.jpg", 1, maker_note=30000)
    before = photo.read_bytes()
    child = subprocess.run([sys.executable, "-c", KILLED_TURN, str(VIEWER), str(photo)],
                           env=dict(os.environ, HOME=str(home)))
    assert child.returncode == -signal.SIGKILL
    assert photo.read_bytes() == before
    [left] = temporaries(tmp_path)  # named as the module's sweep expects, and hidden from the listing
    assert len(left) == len(temporary_names.TEMPORARY_PREFIX) + temporary_names.TEMPORARY_LENGTH
    assert [row["name"] for row in library.list_dir(str(tmp_path))["files"]] == ["a.jpg"]
    lossless_turn.turn(str(photo), 90)
    assert metadata.read_orientation(photo) == 6 and temporaries(tmp_path) == [left]


def test_a_jpeg_name_over_other_bytes_is_not_re_encoded_unasked(controller, tmp_path):
    fake = tmp_path / "fake.jpg"
    photos.photo(fake, SIZE, format="PNG")
    batch = rotate(controller, tmp_path, ["fake.jpg"])
    assert "rotate pixels" in batch.report() and not (tmp_path / "OXA originals").exists()


# Resize and convert in the window ---------------------------------------------------------------

@pytest.fixture(scope="module")
def edited(tmp_path_factory):
    base = tmp_path_factory.mktemp("edits")
    folder = base / "photos"
    camera_folder(folder)
    args = {name: str(base / name) for name in ("png", "bmp", "bare")}
    output, report = drive(base, folder, "resize_convert", args)
    return folder, base, report


def carried_over(source, output, gps=True, iptc=True):
    """What an output must hold of its source: every datum but those describing the stored picture."""
    old, new = tags(source), tags(output)
    with Image.open(output) as written:
        size = written.size
    assert new["icc"] == old["icc"]
    assert "Exif.Thumbnail.JPEGInterchangeFormat" not in new  # the embedded preview is dropped
    if "Exif.Image.Orientation" in old:
        assert new["Exif.Image.Orientation"] == "1"
        assert (int(new["Exif.Photo.PixelXDimension"]), int(new["Exif.Photo.PixelYDimension"])) == size
    for key in ("Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.DateTimeOriginal", "Exif.Photo.MakerNote",
                *(["Iptc.Application2.Keywords"] if iptc else [])):  # WebP holds no IPTC
        assert new.get(key) == old.get(key), (source.name, key)
    for key in GPS:
        assert new.get(key) == (old.get(key) if gps else None), (source.name, key)
    assert gps or not any("GPS" in key for key in new)
    return size


@needs_display
def test_resize_keeps_exif_and_colour_profile_upright_by_default(edited):
    folder, _, report = edited
    resize = report["edits"][0]
    assert resize["defaults"]["keep_metadata"] is True and resize["defaults"]["remove_gps"] is False
    assert any("BMP and GIF" in note for note in resize["notes"])
    assert resize["report"] == "Resize: 12 files written"
    for source in folder.glob("*.jpg"):
        size = carried_over(source, folder / "resized" / source.name)
        assert size == tuple(side // 2 for side in upright(source).size)


@needs_display
def test_convert_removes_gps_when_asked_and_skips_formats_that_hold_no_exif_quietly(edited):
    folder, base, report = edited
    png, bmp = report["edits"][1:3]
    assert png["report"] == "Convert to png: 12 files written"
    for source in folder.glob("*.jpg"):
        carried_over(source, base / "png" / (source.stem + ".png"), gps=False)
    assert bmp["report"] == "Convert to bmp: 12 files written"
    assert report["bare_report"] == "Convert to webp: 12 files written"
    with Image.open(base / "bare" / "slr.webp") as bare:
        assert not bare.getexif() and "icc_profile" not in bare.info


# Resize and convert, format by format and when the metadata cannot follow -----------------------

@pytest.mark.parametrize("fmt, keeps, iptc", [("jpg", True, True), ("png", True, True), ("webp", True, False),
                                              ("tif", True, True), ("bmp", False, False), ("gif", False, False)])
def test_each_output_format_gets_the_metadata_where_exiv2_can_write_it(controller, tmp_path, fmt, keeps, iptc):
    source = camera_jpeg(tmp_path / "slr.jpeg", 6, big_endian=True, maker_note=20000, gps=True, preview=True,
                         iptc=True)
    controller.open_folder(str(tmp_path))
    settle(controller)
    batch = controller.convert(fmt, 90, str(tmp_path / "out"), "rename", False)
    settle(controller, lambda: batch.finished)
    assert batch.summary() == f"Convert to {fmt}: 1 file written"
    output = Path(batch.written[0])
    if keeps:
        assert carried_over(source, output, iptc=iptc) == upright(source).size
    else:
        assert tags(output).get("Exif.Image.Make") is None
    assert not temporaries(output.parent)
    # The metadata went in beside the pixels: they decode as the module wrote them.
    [plain] = library.convert_files([str(source)], fmt, 90, str(tmp_path / "plain"), "rename", False)
    with Image.open(output) as written, Image.open(plain) as expected:
        assert written.convert("RGB").tobytes() == expected.convert("RGB").tobytes()


def test_resize_in_place_keeps_the_metadata_of_the_photo_it_replaces(controller, tmp_path):
    source = camera_jpeg(tmp_path / "phone.jpg", 6, gps=True, xmp_orientation=True)
    before = tags(source)
    controller.open_folder(str(tmp_path))
    settle(controller)
    batch = controller.resize("percent", 50, None, None, None, "rename")
    settle(controller, lambda: batch.finished)
    after = tags(source)
    assert batch.summary() == "Resize: 1 file written"
    assert after["Exif.Image.Make"] == before["Exif.Image.Make"] and after["icc"] == SRGB
    assert after["Exif.Image.Orientation"] == after["Xmp.tiff.Orientation"] == "1"


def test_metadata_that_does_not_fit_leaves_the_output_as_written_and_the_original_untrashed(
        controller, tmp_path, trash_home):
    source = camera_jpeg(tmp_path / "slr.jpg", 8, maker_note=40000, gps=True)
    photos.photo(tmp_path / "measure.png", SIZE, seed=1)  # as the module writes slr.jpg's pixels
    with mounts.tmpfs("size=4m") as card:
        # Room for the module's output, not for a second copy of it with the metadata.
        library.convert_files([str(tmp_path / "measure.png")], "png", 90, str(card), "rename", False)
        written = os.path.getsize(card / "measure.png")
        os.unlink(card / "measure.png")
        mounts.fill_but(card, written + written // 2)
        controller.open_folder(str(tmp_path))
        settle(controller)
        controller.click(controller.model.index_of(str(source)))
        batch = controller.convert("png", 90, str(card), "rename", True)
        settle(controller, lambda: batch.finished)
        settle(controller)
        output = card / "slr.png"
        assert batch.written == [str(output)]
        assert batch.summary() == "Convert to png: 1 file written, 1 without EXIF and colour profile"
        assert "No EXIF copied for slr.jpg: the disk is full; the original was not moved to the trash" in (
            batch.report())
        assert photos.decodes(output) == upright(source).size and not tags(output).get("Exif.Image.Make")
        assert source.exists() and not temporaries(card)
