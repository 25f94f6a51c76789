"""Conversion to another format, beside the source or into a folder, optionally deleting the source."""

import io
import os
from pathlib import Path

import pytest
from PIL import Image


def photo(path, mode="RGB", size=(24, 16), fmt=None):
    Image.linear_gradient("L").resize(size).convert(mode).save(path, format=fmt)
    return path


def convert(lib, paths, fmt, quality=90, folder=None, on_conflict="rename", delete_source=False):
    return lib.convert_files([str(p) for p in paths], fmt, quality, folder, on_conflict, delete_source)


def jpeg_of(path, quality):
    expected = io.BytesIO()
    with Image.open(path) as image:
        image.convert("RGB").save(expected, format="JPEG", quality=quality)
    return expected.getvalue()


@pytest.mark.parametrize("fmt", ["jpeg", "tiff", ".jpg", "", " png", "ico"])
def test_unsupported_format_before_any_file_is_looked_at(lib, tmp_path, fmt):
    with pytest.raises(ValueError) as raised:
        lib.convert_files([object()], fmt, 90, str(tmp_path / "out"), "skip", True)
    assert str(raised.value) == "unsupported format"
    assert not (tmp_path / "out").exists()


class Lowers:
    def lower(self):
        return b"png"


@pytest.mark.parametrize("fmt, error", [(5, AttributeError), (Lowers(), TypeError)])
def test_format_that_is_not_text(lib, fmt, error):
    with pytest.raises(error):
        lib.convert_files([], fmt, 90, None, "skip", False)


def test_nothing_eligible_writes_nothing(lib, tmp_path):
    (tmp_path / "notes.txt").write_text("not an image")
    paths = [tmp_path / "missing.png", tmp_path / "notes.txt", tmp_path]
    assert convert(lib, paths, "png", folder=str(tmp_path / "out")) == []
    assert convert(lib, [], "png", folder=str(tmp_path / "out")) == []
    assert not (tmp_path / "out").exists()


def test_capitals_in_fmt_write_lower_case_suffixes(lib, tmp_path):
    source = photo(tmp_path / "a.jpg")
    assert convert(lib, [source], "PNG") == [str(tmp_path / "a.png")]
    with Image.open(tmp_path / "a.png") as output:
        assert output.format == "PNG"


@pytest.mark.parametrize("delete_source", [False, True, 0, "yes"])
def test_new_format_beside_the_source(lib, tmp_path, delete_source):
    source = photo(tmp_path / "a.png")
    assert convert(lib, [source], "jpg", delete_source=delete_source) == [str(tmp_path / "a.jpg")]
    with Image.open(tmp_path / "a.jpg") as output:
        assert output.format == "JPEG"
    assert source.exists() is not bool(delete_source)


@pytest.mark.parametrize("policy", ["skip", "overwrite", "rename"])
def test_same_format_re_encodes_in_place_and_is_never_deleted(lib, tmp_path, policy):
    source = photo(tmp_path / "a.jpg", size=(64, 64))
    expected = jpeg_of(source, 30)
    assert convert(lib, [source], "jpg", 30, None, policy, True) == [str(source)]
    assert source.read_bytes() == expected
    assert [p.name for p in tmp_path.iterdir()] == ["a.jpg"]


@pytest.mark.parametrize("present, output", [([], "a.jpg"), (["a.jpg"], "a_1.jpg")])
def test_a_suffix_spelled_differently_gets_a_new_file(lib, tmp_path, present, output):
    source = photo(tmp_path / "a.jpeg")
    for name in present:
        photo(tmp_path / name)
    assert convert(lib, [source], "jpg", delete_source=True) == [str(tmp_path / output)]
    assert not source.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(present + [output])


@pytest.mark.parametrize("fmt, mode", [("jpg", "RGB"), ("webp", "RGBA"), ("png", "RGBA"), ("tif", "RGBA")])
def test_alpha_reaches_the_encoders_that_take_it(lib, tmp_path, fmt, mode):
    source = tmp_path / "a.png"
    translucent = Image.new("RGB", (24, 16), (30, 60, 90))
    translucent.putalpha(Image.linear_gradient("L").resize((24, 16)))
    translucent.save(source)
    convert(lib, [source], fmt, folder=str(tmp_path / "out"))
    with Image.open(tmp_path / "out" / f"a.{fmt}") as output:
        assert output.mode == mode


def test_quality_is_clamped_for_jpeg_and_ignored_otherwise(lib, tmp_path):
    source = photo(tmp_path / "a.png", size=(64, 64))
    convert(lib, [source], "jpg", 150, str(tmp_path / "high"))
    assert (tmp_path / "high" / "a.jpg").read_bytes() == jpeg_of(source, 100)
    convert(lib, [source], "webp", 5, str(tmp_path / "low"))
    convert(lib, [source], "webp", 95, str(tmp_path / "high"))
    assert (tmp_path / "low" / "a.webp").read_bytes() == (tmp_path / "high" / "a.webp").read_bytes()


def test_exif_turned_source_is_written_upright(lib, tmp_path):
    source = tmp_path / "camera.jpg"
    exif = Image.Exif()
    exif[274] = 6
    Image.new("RGB", (40, 20), (200, 20, 20)).save(source, exif=exif.tobytes())
    convert(lib, [source], "png")
    with Image.open(tmp_path / "camera.png") as output:
        assert output.size == (20, 40)


def test_several_frames_become_the_first(lib, tmp_path):
    source = tmp_path / "anim.gif"
    frames = [Image.new("P", (20, 10), index) for index in (1, 2, 3)]
    frames[0].save(source, save_all=True, append_images=frames[1:])
    convert(lib, [source], "gif", folder=str(tmp_path / "out"))
    with Image.open(tmp_path / "out" / "anim.gif") as output:
        assert getattr(output, "n_frames", 1) == 1


def test_missing_folder_is_made_on_the_first_eligible_file(lib, tmp_path):
    source = photo(tmp_path / "a.png")
    out = tmp_path / "new" / "deeper"
    assert convert(lib, [tmp_path / "missing.png", source], "bmp", folder=str(out)) == [str(out / "a.bmp")]


def test_skip_on_the_third_of_five_stops_there(lib, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    sources = [photo(tmp_path / f"{n}.png") for n in range(5)]
    (out / "2.jpg").write_bytes(b"already there")
    with pytest.raises(FileExistsError) as raised:
        convert(lib, sources, "jpg", 90, str(out), "skip", True)
    assert raised.value.args == (str(out / "2.jpg"),)
    assert sorted(p.name for p in out.iterdir()) == ["0.jpg", "1.jpg", "2.jpg"]
    assert [s.exists() for s in sources] == [False, False, True, True, True]
    assert (out / "2.jpg").read_bytes() == b"already there"


def test_the_output_is_named_before_the_source_is_decoded(lib, tmp_path):
    broken = tmp_path / "broken.png"
    broken.write_text("not a picture")
    (tmp_path / "broken.jpg").write_bytes(b"taken")
    with pytest.raises(FileExistsError):
        convert(lib, [broken], "jpg", on_conflict="skip")
    with pytest.raises(OSError):
        convert(lib, [broken], "jpg", folder=str(tmp_path / "out"), delete_source=True)
    assert (tmp_path / "out").is_dir() and broken.exists()


class Text(str):
    pass


@pytest.mark.parametrize("bad, message", [(Path("x.png"), "Expected str, got PosixPath"),
                                          (Text("x.png"), "Expected str, got Text"), (None, None)])
def test_element_check_comes_when_the_loop_reaches_it(lib, tmp_path, bad, message):
    first = photo(tmp_path / "a.png")
    with pytest.raises(TypeError) as raised:
        lib.convert_files([str(first), bad], "jpg", 90, None, "rename", True)
    if message:
        assert str(raised.value) == message
    assert [p.name for p in tmp_path.iterdir()] == ["a.jpg"]


# --- a failed write or a shared file never costs the person the source ---

def test_failed_write_keeps_the_source_and_leaves_no_temporary_file(lib, tmp_path):
    source = photo(tmp_path / "depth.tif", "F")  # PNG cannot hold floating-point pixels
    out = tmp_path / "out"
    (out).mkdir()
    (out / "depth.png").write_bytes(b"an older output")
    with pytest.raises(OSError):
        convert(lib, [source], "png", folder=str(out), on_conflict="overwrite", delete_source=True)
    assert source.exists()
    assert [p.name for p in out.iterdir()] == ["depth.png"]
    assert (out / "depth.png").read_bytes() == b"an older output"


def test_a_hard_link_at_the_output_is_replaced_not_written_through(lib, tmp_path):
    source = photo(tmp_path / "a.png")
    out = tmp_path / "out"
    out.mkdir()
    os.link(source, out / "a.png")
    convert(lib, [source], "png", folder=str(out), on_conflict="overwrite", delete_source=True)
    assert not source.exists()
    with Image.open(out / "a.png") as output:
        assert output.format == "PNG" and output.size == (24, 16)


def test_a_source_that_is_the_written_file_is_not_deleted(namespace, tmp_path):
    """Two paths that do not resolve alike can still name one file: here a hard link that a host's own
    saving writes through, as a case-insensitive file system or a second mount would do."""
    source = photo(tmp_path / "a.png")
    out = tmp_path / "out"
    out.mkdir()
    os.link(source, out / "a.png")

    def save_in_place(image, dest, fmt_key, quality):
        image.save(dest, format=namespace.SAVE_FORMATS[fmt_key])

    namespace._save_image = save_in_place
    written = namespace.convert_files([str(source)], "png", 90, str(out), "overwrite", True)
    assert written == [str(out / "a.png")]
    assert source.exists() and os.path.samefile(source, out / "a.png")


# ---- a source renamed or replaced by someone else while its output is written ---------------------

def size_of(path):
    with Image.open(path) as image:
        return image.size


def rename_away(source):
    source.rename(source.with_name("moved.png"))


def replace_with_another(source):
    rename_away(source)
    photo(source, size=(8, 8))


@pytest.mark.parametrize("meanwhile", [rename_away, replace_with_another])
def test_a_source_that_changed_during_the_write_is_kept(namespace, tmp_path, meanwhile):
    """What stands at the source's path once the output is written is not what was read: the photo
    lives on under its new name, and the other file is not the batch's to delete."""
    source = photo(tmp_path / "a.png")
    save_image = namespace._save_image
    pending = [meanwhile]  # during the first write alone: the second source shows the batch goes on

    def save_while_someone_renames(image, dest, fmt_key, quality):
        while pending:
            pending.pop()(source)
        return save_image(image, dest, fmt_key, quality)

    namespace._save_image = save_while_someone_renames
    written = namespace.convert_files([str(source), str(photo(tmp_path / "b.png"))], "jpg", 90, None,
                                      "rename", True)
    assert written == [str(tmp_path / "a.jpg"), str(tmp_path / "b.jpg")]
    assert size_of(tmp_path / "a.jpg") == size_of(tmp_path / "moved.png") == (24, 16)
    assert not (tmp_path / "b.png").exists()
    assert source.exists() == (meanwhile is replace_with_another)
    if source.exists():
        assert size_of(source) == (8, 8)


class RenamedFirst(type(Path())):
    """A source renamed away between the last look at it and its unlink."""

    def unlink(self, missing_ok=False):
        rename_away(self)
        super().unlink(missing_ok)


class Refused(type(Path())):
    def unlink(self, missing_ok=False):
        raise PermissionError(13, "Permission denied", str(self))


def test_a_source_renamed_just_before_its_unlink_is_kept(namespace, tmp_path):
    namespace.Path = RenamedFirst
    source = photo(tmp_path / "a.png")
    assert convert(namespace, [source], "jpg", delete_source=True) == [str(tmp_path / "a.jpg")]
    assert (tmp_path / "moved.png").exists() and not source.exists()


def test_any_other_failure_of_the_unlink_travels_on(namespace, tmp_path):
    namespace.Path = Refused
    source = photo(tmp_path / "a.png")
    with pytest.raises(PermissionError):
        convert(namespace, [source], "jpg", delete_source=True)
    assert source.exists() and (tmp_path / "a.jpg").exists()
