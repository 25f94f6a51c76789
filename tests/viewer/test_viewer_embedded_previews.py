"""A cell shows what the photo carries at small size (a JPEG's EXIF thumbnail, a RAW's preview, a
HEIC's thumbnail) upright and without bars, until the module's thumbnail replaces it."""

import io
import struct
import threading

import pytest
from PIL import Image

import format_samples
from test_viewer_responsive_window import exif_with_preview
from viewer_helpers import settle
from viewer_app.control.controller import Controller
from viewer_app.media import formats
from viewer_app.media.embedded_previews import embedded_thumbnail, exif_thumbnail, jpeg_parts

RED, BLUE, BLACK = (200, 30, 30), (30, 30, 200), (0, 0, 0)


def thumbnail_jpeg(size=(90, 60), bars=0):
    """A small JPEG, its left half blue (shows how it was turned), with black bars above and below."""
    small = Image.new("RGB", size, BLACK)
    small.paste(RED, (0, bars, size[0], size[1] - bars))
    small.paste(BLUE, (0, bars, size[0] // 2, size[1] - bars))
    data = io.BytesIO()
    small.save(data, "JPEG", quality=95)
    return data.getvalue()


def camera_photo(path, orientation=1, thumbnail=None, size=(900, 600)):
    exif = bytearray(exif_with_preview(thumbnail or thumbnail_jpeg()))
    exif[6 + 8 + 2 + 8] = orientation  # the orientation entry's value
    Image.new("RGB", size, (0, 200, 0)).save(path, exif=bytes(exif), icc_profile=bytes(70_000))
    return path


def shown(data):
    picture = Image.open(io.BytesIO(data))
    picture.load()
    return picture


@pytest.mark.parametrize("orientation, size, blue_at", [
    (1, (90, 60), (10, 30)), (3, (90, 60), (80, 30)), (6, (60, 90), (30, 10)), (8, (60, 90), (30, 80)),
])
def test_the_exif_thumbnail_is_drawn_upright(tmp_path, orientation, size, blue_at):
    picture = shown(embedded_thumbnail(str(camera_photo(tmp_path / "p.jpg", orientation)), 160))
    assert picture.size == size and picture.getpixel(blue_at)[2] > 150


def test_a_letterboxed_thumbnail_loses_its_bars_not_its_shape(tmp_path):
    # A 4:3 thumbnail of a 3:2 photo, the photo in its middle between black bars.
    path = camera_photo(tmp_path / "p.jpg", 1, thumbnail_jpeg((160, 120), bars=7))
    picture = shown(embedded_thumbnail(str(path), 160))
    assert picture.size == (160, 107)
    assert all(max(picture.getpixel((x, y))) > 100 for x in (5, 150) for y in (1, 105))  # no bar left


def test_a_thumbnail_of_another_photo_shape_is_not_shown(tmp_path):
    path = camera_photo(tmp_path / "p.jpg", 1, thumbnail_jpeg((160, 120)), size=(1200, 300))
    assert embedded_thumbnail(str(path), 160) is None


def exif_block(entries_of_ifd1, orientation=1, tail=b""):
    ifd0 = struct.pack("<H", 1) + struct.pack("<HHIHH", 274, 3, 1, orientation, 0)
    ifd1 = struct.pack("<H", len(entries_of_ifd1)) + b"".join(
        struct.pack("<HHII", tag, 4, 1, value) for tag, value in entries_of_ifd1) + struct.pack("<I", 0)
    return b"II*\x00" + struct.pack("<I", 8) + ifd0 + struct.pack("<I", 8 + len(ifd0) + 4) + ifd1 + tail


@pytest.mark.parametrize("block", [
    b"", b"II*\x00", b"XX*\x00\x08\x00\x00\x00",
    b"II*\x00" + struct.pack("<I", 4000),  # IFD0 past the end
    b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 60000),  # more entries than the block holds
    exif_block([(0x0201, 50), (0x0202, 10_000)], tail=b"\xff\xd8" + bytes(20)),  # data past the end
    exif_block([(0x0201, 50)], tail=b"\xff\xd8" + bytes(20)),  # no length
    exif_block([(0x0201, 50), (0x0202, 8)], tail=bytes(40)),  # not a JPEG
], ids=["empty", "header only", "no byte order", "ifd0 outside", "too many entries", "data outside",
        "no length", "not a jpeg"])
def test_a_damaged_exif_block_gives_no_thumbnail(block):
    assert exif_thumbnail(block) is None


@pytest.mark.parametrize("data", [b"", b"\xff\xd8", b"\xff\xd8\xff\xe1\x00", b"\xff\xd8\xff\xe1\x00\x01",
                                  b"\xff\xd8\xff\xda\x00\x04ab", b"not a jpeg at all"])
def test_a_cut_or_foreign_file_gives_no_parts(data):
    assert jpeg_parts(io.BytesIO(data)) == (None, None)


def test_a_raw_shows_its_preview_upright_and_a_heic_its_thumbnail(tmp_path, lib):
    problems = formats.register(lib)
    if problems:
        pytest.skip(f"a reader is not installed: {problems}")
    raw = tmp_path / "r.dng"
    format_samples.dng(raw, flip=6)  # a 320 × 240 preview, turned a quarter clockwise
    assert shown(embedded_thumbnail(str(raw), 160)).size == (120, 160)
    import pillow_heif

    heic = tmp_path / "h.heic"
    carried = pillow_heif.from_pillow(Image.new("RGB", (320, 240), RED))
    carried.info["thumbnails"] = [96]
    carried.save(str(heic), quality=90)
    assert shown(embedded_thumbnail(str(heic), 160)).size == (96, 72)
    format_samples.heic(tmp_path / "bare.heic")
    assert embedded_thumbnail(str(tmp_path / "bare.heic"), 160) is None


def test_the_cell_shows_the_photos_own_thumbnail_until_the_modules_replaces_it(tmp_path, home, lib):
    folder = tmp_path / "photos"
    folder.mkdir()
    camera_photo(folder / "p.jpg", 6)
    release = threading.Event()

    def held(path, edge):
        release.wait(30)
        return lib.thumbnail_bytes(path, edge)

    controller = Controller(lib, workers=1, thumbnail_maker=held)
    try:
        controller.open_folder(str(folder))
        controller.show_cells([0])
        settle(controller, until=lambda: controller.thumbnail(0)[1] is not None)
        state, payload = controller.thumbnail(0)
        assert state == "pending" and shown(payload).size == (60, 90)  # upright, while the module works
        release.set()
        settle(controller, until=lambda: controller.thumbnail(0)[0] == "ready")
        assert controller.thumbnail(0)[1] == lib.thumbnail_bytes(str(folder / "p.jpg"), 160)
        assert len(controller.embedded) == 0  # replaced, not kept beside it
    finally:
        release.set()
        controller.close()
