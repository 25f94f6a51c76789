"""File information: the record, the upright size, the decoder's format and the EXIF texts."""

import os

import pytest
from PIL import Image, TiffImagePlugin, UnidentifiedImageError

KEYS = ["path", "name", "size", "mtime", "width", "height", "format", "exif"]


def camera_photo(path, primary=(), sub=(), size=(40, 30)):
    """A JPEG carrying the given EXIF entries: (tag, value) pairs of the primary and Exif directories."""
    exif = Image.Exif()
    for tag, value in primary:
        exif[tag] = value
    directory = exif.get_ifd(0x8769)
    for tag, value in sub:
        directory[tag] = value
    Image.new("RGB", size, (90, 120, 150)).save(path, exif=exif.tobytes())
    return path


def rational(numerator, denominator):
    return TiffImagePlugin.IFDRational(numerator, denominator)


def test_a_camera_photo_gives_all_six_fields_in_order(lib, tmp_path):
    path = camera_photo(
        tmp_path / "IMG_0001.jpg",
        primary=[(306, "2024:03:01 10:00:00"), (272, "Model X"), (271, "Maker")],
        sub=[(37386, rational(50, 1)), (34855, 200), (33434, rational(1, 125))],
    )
    info = lib.file_info(str(path))
    assert list(info) == KEYS
    assert list(info["exif"].items()) == [
        ("make", "Maker"), ("model", "Model X"), ("datetime", "2024:03:01 10:00:00"),
        ("exposure", "0.008"), ("iso", "200"), ("focal", "50.0"),
    ]
    status = os.stat(path)
    assert info == {
        "path": str(path), "name": "IMG_0001.jpg", "size": status.st_size, "mtime": int(status.st_mtime),
        "width": 40, "height": 30, "format": "JPEG", "exif": info["exif"],
    }


@pytest.mark.parametrize(
    "sub, expected",
    [([(33434, rational(1, 3))], {"exposure": "0.3333333333333333"}),
     ([(33434, rational(1, 0))], {"exposure": "nan"}),
     ([(37386, rational(35, 2))], {"focal": "17.5"}),
     ([(34855, (100, 200))], {"iso": "(100, 200)"}),
     ([(37386, (rational(1, 2), rational(3, 4)))], {"focal": "(0.5, 0.75)"})],
    ids=["shortest double", "zero denominator", "fraction", "several numbers", "several rationals"],
)
def test_exif_text_forms(lib, tmp_path, sub, expected):
    assert lib.file_info(camera_photo(tmp_path / "photo.jpg", sub=sub))["exif"] == expected


def test_only_the_fields_present_are_given(lib, tmp_path):
    path = camera_photo(tmp_path / "photo.jpg", primary=[(272, "Model X"), (271, "Maker"), (305, "Editor")])
    assert lib.file_info(path)["exif"] == {"make": "Maker", "model": "Model X"}


def test_sub_directory_tags_are_not_read_from_the_primary_directory(lib, tmp_path):
    path = camera_photo(tmp_path / "photo.jpg", primary=[(33434, rational(1, 125)), (34855, 200)])
    assert lib.file_info(path)["exif"] == {}


def test_size_is_that_of_the_upright_picture(lib, tmp_path):
    path = camera_photo(tmp_path / "photo.jpg", primary=[(274, 6), (271, "Maker")], size=(400, 300))
    info = lib.file_info(path)
    assert (info["width"], info["height"]) == (300, 400)
    assert info["exif"] == {"make": "Maker"}


@pytest.mark.parametrize(
    "name, save_as, mode, format",
    [("a.png", "PNG", "RGBA", "PNG"), ("a.gif", "GIF", "P", "GIF"), ("a.webp", "WEBP", "RGB", "WEBP"),
     ("a.tif", "TIFF", "LA", "TIFF"), ("a.bmp", "BMP", "RGB", "BMP"), ("a.ppm", "PPM", "RGB", "PPM"),
     ("png_inside.jpg", "PNG", "RGB", "PNG")],
)
def test_format_is_the_decoders(lib, tmp_path, name, save_as, mode, format):
    Image.new(mode, (24, 12)).save(tmp_path / name, format=save_as)
    info = lib.file_info(tmp_path / name)
    assert (info["format"], info["width"], info["height"], info["exif"]) == (format, 24, 12, {})


def test_mtime_is_truncated_seconds(lib, tmp_path):
    path = tmp_path / "old.png"
    Image.new("RGB", (4, 4)).save(path)
    os.utime(path, (12.9, 12.9))
    assert lib.file_info(path)["mtime"] == 12


def test_a_link_is_described_by_its_target(lib, tmp_path, home):
    target = home / "Shots" / "IMG_0002.JPG"
    target.parent.mkdir()
    Image.new("RGB", (8, 6)).save(target)
    (tmp_path / "link.jpg").symlink_to(target)
    for given in [tmp_path / "link.jpg", "~/Shots/IMG_0002.JPG"]:
        info = lib.file_info(given)
        assert (info["path"], info["name"]) == (str(target), "IMG_0002.JPG")
        assert info["size"] == target.stat().st_size


def test_size_comes_from_the_namespace_open_oriented(namespace, tmp_path):
    path = tmp_path / "photo.png"
    Image.new("RGB", (24, 12)).save(path)
    namespace.open_oriented = lambda target: Image.new("RGB", (5, 7))
    info = namespace.file_info(path)
    assert (info["width"], info["height"], info["format"]) == (5, 7, "PNG")


@pytest.mark.parametrize("name", ["folder.jpg", "missing.jpg", "notes.txt"])
def test_what_is_not_an_image_file_is_not_found(lib, tmp_path, name):
    (tmp_path / "folder.jpg").mkdir()
    (tmp_path / "notes.txt").write_text("hello")
    with pytest.raises(FileNotFoundError) as raised:
        lib.file_info(tmp_path / name)
    assert raised.value.args == (str(tmp_path / name),)


@pytest.mark.parametrize("content", [b"", b"not a picture"])
def test_an_unreadable_image_fails_in_the_decoder(lib, tmp_path, content):
    (tmp_path / "empty.jpg").write_bytes(content)
    with pytest.raises(UnidentifiedImageError):
        lib.file_info(tmp_path / "empty.jpg")
