"""Format keys and the one way an edited picture is written."""

import io
import os
import stat

import pytest
from PIL import Image


@pytest.mark.parametrize("suffix, key", [
    (".JPEG", "jpg"), (".jpe", "jpg"), (".jfif", "jpg"), (".jpg", "jpg"),
    ("TIFF", "tif"), (".Tiff", "tif"), (".tif", "tif"),
    ("png", "png"), ("..webp", "webp"), (".bmp", "bmp"), (".GIF", "gif"),
    (".avif", "jpg"), (".ico", "jpg"), (".PPM", "jpg"), ("", "jpg"), (".tar.gz", "jpg"), ("tif.", "jpg"),
])
def test_fmt_key(lib, suffix, key):
    assert lib._fmt_key(suffix) == key
    assert lib._fmt_key(suffix=suffix) == key


def test_fmt_key_reads_the_current_table(namespace):
    namespace.SAVE_FORMATS["ico"] = "ICO"
    assert namespace._fmt_key(".ICO") == "ico"
    del namespace.SAVE_FORMATS["png"]
    assert namespace._fmt_key(".png") == "jpg"


class Lowers:
    """A suffix whose lower-casing gives something that is not text."""

    def lower(self):
        return self

    def lstrip(self, chars):
        return b"png"


@pytest.mark.parametrize("suffix, error, message", [
    (5, AttributeError, None),
    (Lowers(), TypeError, "Expected str, got bytes"),
])
def test_fmt_key_rejects_what_is_not_text(lib, suffix, error, message):
    with pytest.raises(error) as raised:
        lib._fmt_key(suffix)
    if message:
        assert str(raised.value) == message


COLOURS = {"RGB": (200, 30, 40), "RGBA": (200, 30, 40, 100), "CMYK": (10, 20, 30, 40)}


def picture(mode, size=(6, 4)):
    return Image.new(mode, size, COLOURS.get(mode, 1))


def encoded(image, **options):
    buffer = io.BytesIO()
    image.save(buffer, **options)
    return buffer.getvalue()


# (key, mode handed in, format and mode read back)
@pytest.mark.parametrize("key, mode, fmt, stored", [
    ("jpg", "RGB", "JPEG", "RGB"),
    ("jpeg", "RGB", "JPEG", "RGB"),
    ("jpg", "RGBA", "JPEG", "RGB"),
    ("jpg", "L", "JPEG", "RGB"),
    ("jpg", "P", "JPEG", "RGB"),
    ("jpeg", "CMYK", "JPEG", "RGB"),
    ("png", "RGBA", "PNG", "RGBA"),
    ("png", "P", "PNG", "P"),
    ("gif", "P", "GIF", "P"),
    ("bmp", "RGB", "BMP", "RGB"),
    ("tif", "RGBA", "TIFF", "RGBA"),
    ("tif", "CMYK", "TIFF", "CMYK"),
    ("webp", "RGBA", "WEBP", "RGBA"),
])
def test_save_image_formats_and_modes(lib, tmp_path, key, mode, fmt, stored):
    image = picture(mode)
    dest = tmp_path / "out.png"  # the key chooses the encoder, never the name
    assert lib._save_image(image, dest, key, 90) is None
    with Image.open(dest) as written:
        assert (written.format, written.mode, written.size) == (fmt, stored, (6, 4))
    assert image.mode == mode  # the caller's picture is left as it was


@pytest.mark.parametrize("quality, stored", [(150, 100), (100, 100), (75, 75), (1, 1), (0, 1), (-5, 1)])
def test_jpeg_quality_is_clamped(lib, tmp_path, quality, stored):
    image = Image.linear_gradient("L").convert("RGB").resize((64, 64))
    lib._save_image(image, tmp_path / "q.jpg", "jpg", quality)
    assert (tmp_path / "q.jpg").read_bytes() == encoded(image, format="JPEG", quality=stored)


@pytest.mark.parametrize("key, encoder", [("png", "PNG"), ("gif", "GIF"), ("bmp", "BMP"), ("tif", "TIFF"),
                                          ("webp", "WEBP")])
def test_other_formats_ignore_quality(lib, tmp_path, key, encoder):
    image = Image.linear_gradient("L").convert("RGB").resize((64, 64))
    lib._save_image(image, tmp_path / "low", key, 5)
    lib._save_image(image, tmp_path / "high", key, 95)
    expected = encoded(image, format=encoder)
    assert (tmp_path / "low").read_bytes() == (tmp_path / "high").read_bytes() == expected


class Recorder:
    """Stands in for a picture and records how it is asked to save itself."""

    mode = "RGB"

    def __init__(self):
        self.calls = []

    def save(self, target, **options):
        self.calls.append(options)
        target.write(b"written")


@pytest.mark.parametrize("key, quality, options", [
    ("jpg", 200, {"format": "JPEG", "quality": 100}),
    ("jpeg", 40, {"format": "JPEG", "quality": 40}),
    ("webp", 40, {"format": "WEBP"}),
    ("png", 40, {"format": "PNG"}),
])
def test_no_options_but_format_and_jpeg_quality(lib, tmp_path, key, quality, options):
    recorder = Recorder()
    lib._save_image(recorder, tmp_path / "out", key, quality)
    assert recorder.calls == [options]
    assert (tmp_path / "out").read_bytes() == b"written"


@pytest.mark.parametrize("key", ["tiff", "jpe", "jfif", "JPG", "", "ico"])
def test_unknown_key_raises_before_anything_is_written(lib, tmp_path, key):
    recorder = Recorder()
    with pytest.raises(KeyError) as raised:
        lib._save_image(recorder, tmp_path / "out", key, 90)
    assert raised.value.args == (key,)
    assert recorder.calls == [] and list(tmp_path.iterdir()) == []


def test_encoder_is_looked_up_at_each_use(namespace, tmp_path):
    namespace.SAVE_FORMATS["png"] = "BMP"
    namespace._save_image(picture("RGB"), tmp_path / "out.png", "png", 90)
    with Image.open(tmp_path / "out.png") as written:
        assert written.format == "BMP"


# --- a failed write never damages what was at the destination ---

class FailsPartWay(Recorder):
    def save(self, target, **options):
        target.write(b"half a pict")
        raise RuntimeError("disk gone")


@pytest.mark.parametrize("image, error", [
    (picture("F"), OSError),  # the PNG encoder refuses the mode once the file is open
    (FailsPartWay(), RuntimeError),
])
def test_failed_write_leaves_the_original_intact(lib, tmp_path, image, error):
    dest = tmp_path / "photo.png"
    picture("RGB").save(dest)
    original = dest.read_bytes()
    with pytest.raises(error):
        lib._save_image(image, dest, "png", 90)
    assert dest.read_bytes() == original
    assert list(tmp_path.iterdir()) == [dest]  # no temporary file left behind


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write a read-only file")
def test_a_read_only_file_is_refused_as_a_plain_write_would(lib, tmp_path):
    dest = tmp_path / "photo.png"
    picture("RGB").save(dest)
    original = dest.read_bytes()
    dest.chmod(0o444)
    with pytest.raises(PermissionError) as raised:
        lib._save_image(picture("L"), dest, "png", 90)
    assert raised.value.filename == str(dest)
    assert dest.read_bytes() == original
    assert list(tmp_path.iterdir()) == [dest]


def test_replaced_file_keeps_its_permission_bits(lib, tmp_path):
    dest = tmp_path / "photo.png"
    picture("RGB").save(dest)
    dest.chmod(0o640)
    lib._save_image(picture("L"), dest, "png", 90)
    assert stat.S_IMODE(dest.stat().st_mode) == 0o640
    with Image.open(dest) as written:
        assert written.mode == "L"


def test_new_file_gets_what_the_umask_gives(lib, tmp_path):
    previous = os.umask(0o027)
    try:
        lib._save_image(picture("RGB"), tmp_path / "new.png", "png", 90)
    finally:
        os.umask(previous)
    assert stat.S_IMODE((tmp_path / "new.png").stat().st_mode) == 0o640


def test_writing_through_a_link_replaces_its_target(lib, tmp_path):
    target = tmp_path / "real.png"
    picture("RGB").save(target)
    link = tmp_path / "link.png"
    link.symlink_to(target)
    lib._save_image(picture("L"), link, "png", 90)
    assert link.is_symlink()
    with Image.open(target) as written:
        assert written.mode == "L"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.png", "real.png"]


@pytest.mark.parametrize("make, error", [
    (lambda folder: folder / "missing" / "out.png", FileNotFoundError),
    (lambda folder: str(folder / "missing" / "out.png"), FileNotFoundError),
    (lambda folder: folder, IsADirectoryError),
    (lambda folder: os.fsencode(folder / "missing.png" / "out.png"), FileNotFoundError),
])
def test_unwritable_destinations_fail_with_the_hosts_error_naming_them(lib, tmp_path, make, error):
    dest = make(tmp_path)
    with pytest.raises(error) as raised:
        lib._save_image(picture("RGB"), dest, "png", 90)
    assert raised.value.filename == os.fspath(dest)  # as given, never a temporary file
    assert list(tmp_path.iterdir()) == []


# --- a destination that is no path is Pillow's to write to ---

class Unsaveable:
    mode = "RGB"


@pytest.mark.parametrize("key, encoder", [("png", "PNG"), ("jpg", "JPEG"), ("tif", "TIFF")])
def test_a_stream_receives_the_encoded_picture(lib, key, encoder):
    image = picture("RGB", (40, 30))
    stream = io.BytesIO()
    assert lib._save_image(image, stream, key, 70) is None
    options = {"quality": 70} if encoder == "JPEG" else {}
    assert stream.getvalue() == encoded(image, format=encoder, **options)


def test_an_open_file_receives_the_encoded_picture(lib, tmp_path):
    image = picture("RGB", (40, 30))
    with open(tmp_path / "out.bin", "wb") as file:
        lib._save_image(image, file, "png", 90)
    assert (tmp_path / "out.bin").read_bytes() == encoded(image, format="PNG")


@pytest.mark.parametrize("image, dest", [(picture("RGB"), 1.5), (picture("RGB"), None), (Unsaveable(), "out.png")])
def test_what_cannot_be_saved_fails_as_pillow_does_and_leaves_nothing(lib, tmp_path, monkeypatch, image, dest):
    monkeypatch.chdir(tmp_path)
    try:
        image.save(dest, format="PNG")
    except Exception as error:
        expected = error
    with pytest.raises(type(expected)) as raised:
        lib._save_image(image, dest, "png", 90)
    assert str(raised.value) == str(expected)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("quality, kind", [(None, "NoneType"), ({}, "dict"), ([90], "list")])
def test_a_quality_that_does_not_compare_fails_with_the_hosts_message(lib, tmp_path, quality, kind):
    message = f"'>' not supported between instances of '{kind}' and 'int'"
    with pytest.raises(TypeError, match=message):
        lib._save_image(picture("RGB"), tmp_path / "out.jpg", "jpg", quality)
    source = tmp_path / "a.png"
    picture("RGB").save(source)
    with pytest.raises(TypeError, match=message):
        lib.convert_files([str(source)], "jpg", quality, None, "skip", False)
    assert sorted(os.listdir(tmp_path)) == ["a.png"]
    assert lib.convert_files([str(source)], "png", quality, None, "skip", False) == [str(source)]
