"""Ratings, labels, picks, rejects and keywords as XMP: read from what other programs wrote, written
where the common tools read them (judged by exiftool and Pillow's XMP reader), whole or absent,
the picture's bytes never touched, and undone."""

import errno
import json
import os
import shutil
import subprocess

import pytest
from PIL import Image

import mounts
import photos
from viewer_app.files import temporary_names
from viewer_app.media import jpeg_segments, marks_undo, xmp_marks
from viewer_app.model.marks import PICK, REJECT, Marks, keywords_from, toggled_flag, toggled_label

EXIFTOOL = shutil.which("exiftool")
needs_exiftool = pytest.mark.skipif(EXIFTOOL is None, reason="exiftool is not installed (libimage-exiftool-perl)")
EXIF_RATING_TAG = 0x4746


def exiftool(path, *arguments):
    done = subprocess.run([EXIFTOOL, "-j", "-G1", "-n", *arguments, str(path)], capture_output=True, text=True,
                          check=True)
    return json.loads(done.stdout)[0]


def exiftool_writes(path, *assignments):
    subprocess.run([EXIFTOOL, "-q", "-overwrite_original", *assignments, str(path)], check=True)


def picture_bytes(path):
    """Every byte from the JPEG's first start of scan to its end: what a mark must never change."""
    data = path.read_bytes()
    return data[jpeg_segments.segments(data)[-1].start:]


def temporaries(folder):
    return [name for name in os.listdir(folder) if temporary_names.is_temporary_name(name)]


def camera_jpeg(path, rating=None):
    exif = Image.Exif()
    if rating is not None:
        exif[EXIF_RATING_TAG] = rating
    photos.photo(path, size=(160, 120), exif=exif.tobytes(), quality=90)
    return path


def fake_raw(path):
    """A TIFF-bodied file under a RAW suffix: exiv2 reads it as the camera's file it stands for."""
    Image.new("RGB", (32, 24), (90, 90, 90)).save(path, format="TIFF")
    return path


# ---- the value --------------------------------------------------------------------------------------

def test_marks_change_as_the_culling_keys_change_them():
    rejected = Marks(rating=3, label="Red").flagged(REJECT)
    assert rejected == Marks(label="Red", flag=REJECT)  # a reject has no stars, as XMP stores it
    assert rejected.rated(2) == Marks(rating=2, label="Red")  # stars given again take the reject away
    assert Marks(rating=4).flagged(PICK).rated(5) == Marks(rating=5, flag=PICK)
    assert toggled_label(Marks(label="Red"), "Red").label == "" and toggled_label(Marks(), "Green").label == "Green"
    assert toggled_flag(Marks(flag=PICK), PICK).flag == "" and toggled_flag(Marks(flag=PICK), REJECT).flag == REJECT
    assert keywords_from(" sky,  Sea ,,SKY, sea  front ") == ("sky", "Sea", "sea front")
    assert keywords_from(["Paris, France", "paris, france"]) == ("Paris, France",)  # a list is never split
    for wrong in (dict(rating=6), dict(rating=-1), dict(flag="maybe"), dict(rating=2, flag=REJECT)):
        with pytest.raises(ValueError):
            Marks(**wrong)


# ---- reading what others wrote ----------------------------------------------------------------------

def _in_file(folder):
    path = camera_jpeg(folder / "phone.jpg")
    exiftool_writes(path, "-XMP-xmp:Rating=4", "-XMP-xmp:Label=Green", "-XMP-dc:Subject=harbour",
                    "-XMP-dc:Subject=boats")
    return path


def _camera_rating(folder):
    return camera_jpeg(folder / "camera.jpg", rating=3)  # EXIF Rating only, as cameras write it


def sidecar(path, *assignments):
    """An XMP sidecar holding only what is assigned, written by exiftool."""
    path.write_bytes(b"")
    exiftool_writes(path, *assignments)


def _raw_rejected_in_sidecar(folder):
    sidecar(folder / "IMG_0001.xmp", "-XMP-xmp:Rating=-1", "-XMP-xmp:Label=Purple")
    return fake_raw(folder / "IMG_0001.CR2")


def _raw_whole_name_sidecar(folder):
    sidecar(folder / "DSC_0002.NEF.xmp", "-XMP-xmp:Rating=2", "-XMP-dc:Subject=kept")
    return fake_raw(folder / "DSC_0002.NEF")


def _phone_heic(folder):
    pillow_heif = pytest.importorskip("pillow_heif")
    packet = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
              b'<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="4"/></rdf:RDF></x:xmpmeta>')
    pillow_heif.from_pillow(Image.new("RGB", (64, 48), (20, 90, 20))).save(folder / "IMG_0003.HEIC", xmp=packet)
    return folder / "IMG_0003.HEIC"


def _sidecar_over_camera(folder):
    sidecar(folder / "both.jpg.xmp", "-XMP-xmp:Rating=0")
    return camera_jpeg(folder / "both.jpg", rating=5)


@needs_exiftool
@pytest.mark.parametrize("make, expected", [
    (_in_file, Marks(rating=4, label="Green", keywords=("harbour", "boats"))),
    (_camera_rating, Marks(rating=3)),
    (_raw_rejected_in_sidecar, Marks(label="Purple", flag=REJECT)),
    (_raw_whole_name_sidecar, Marks(rating=2, keywords=("kept",))),
    (_phone_heic, Marks(rating=4)),
    (_sidecar_over_camera, Marks()),  # rated down to nothing in the sidecar: the camera's 5 no longer counts
], ids=lambda value: getattr(value, "__name__", ""))
def test_marks_other_programs_wrote_are_read(tmp_path, make, expected):
    assert xmp_marks.read_marks(make(tmp_path)) == expected


def test_files_without_marks_or_unreadable_read_as_none(tmp_path):
    camera_jpeg(tmp_path / "plain.jpg")
    (tmp_path / "broken.jpg").write_bytes(b"\xff\xd8\xff\xe1 not really")
    (tmp_path / "broken.jpg.xmp").write_bytes(b"<x:xmpmeta")
    assert xmp_marks.read_marks(tmp_path / "plain.jpg") == Marks()
    assert xmp_marks.read_marks(tmp_path / "broken.jpg") == Marks()


# ---- writing ----------------------------------------------------------------------------------------

MARKED = Marks(rating=4, label="Red", flag=PICK, keywords=("harbour", "boats"))


def mark(lib, path, marks=MARKED, in_file=True):
    return xmp_marks.write_marks(lib, path, lambda _: marks, in_file)


@needs_exiftool
@pytest.mark.parametrize("in_file", [True, False], ids=["in_file", "sidecar"])
def test_marks_written_to_a_jpeg_are_read_by_exiftool_and_pillow_and_keep_the_picture(lib, tmp_path, in_file):
    path = camera_jpeg(tmp_path / "IMG_0100.JPG", rating=1)
    before, picture = path.read_bytes(), picture_bytes(path)
    done = mark(lib, path, in_file=in_file)

    where = path if in_file else tmp_path / "IMG_0100.JPG.xmp"
    assert done.target == str(where) and done.created == (not in_file)
    tags = exiftool(where, "-XMP:all", "-EXIF:Rating")
    assert tags["XMP-xmp:Rating"] == 4 and tags["XMP-xmp:Label"] == "Red"
    assert tags["XMP-dc:Subject"] == ["harbour", "boats"] and tags["XMP-tovrel:Pick"] is True
    if in_file:
        assert tags["IFD0:Rating"] == 4  # the camera's EXIF rating is brought in line, not left at 1
        assert picture_bytes(path) == picture
        description = Image.open(path).getxmp()["xmpmeta"]["RDF"]["Description"]
        assert description["Rating"] == "4" and description["subject"]["Bag"]["li"] == ["harbour", "boats"]
    else:
        assert path.read_bytes() == before
    assert xmp_marks.read_marks(path) == MARKED
    assert not temporaries(tmp_path)


@needs_exiftool
def test_a_raw_gets_the_sidecar_the_raw_converters_read_and_is_never_written(lib, tmp_path):
    raw = fake_raw(tmp_path / "IMG_0001.CR2")
    before = raw.read_bytes()
    done = mark(lib, raw, Marks(flag=REJECT, keywords=("blurred",)), in_file=True)
    assert done.target == str(tmp_path / "IMG_0001.xmp") and done.created
    assert raw.read_bytes() == before
    tags = exiftool(tmp_path / "IMG_0001.xmp", "-XMP:all")
    assert tags["XMP-xmp:Rating"] == -1 and tags["XMP-dc:Subject"] == "blurred"
    assert os.stat(tmp_path / "IMG_0001.xmp").st_mode == os.stat(raw).st_mode  # as visible as its photo

    # A second write changes that sidecar in place and keeps what another program put in it.
    exiftool_writes(tmp_path / "IMG_0001.xmp", "-XMP-dc:Creator=Someone", "-XMP-exif:DateTimeOriginal=2026:05:01 10:00:00",
                    "-XMP-tiff:Make=Maker", "-XMP-photoshop:City=Lyon")
    mark(lib, raw, Marks(rating=2), in_file=True)
    tags = exiftool(tmp_path / "IMG_0001.xmp", "-XMP:all")
    assert tags["XMP-xmp:Rating"] == 2 and "XMP-dc:Subject" not in tags and tags["XMP-dc:Creator"] == "Someone"
    assert (tags["XMP-exif:DateTimeOriginal"], tags["XMP-tiff:Make"], tags["XMP-photoshop:City"]) == (
        "2026:05:01 10:00:00", "Maker", "Lyon")
    assert sorted(os.listdir(tmp_path)) == ["IMG_0001.CR2", "IMG_0001.xmp"]


def test_a_sidecar_already_there_is_the_one_written_whatever_was_asked(lib, tmp_path):
    path = camera_jpeg(tmp_path / "a.jpg")
    mark(lib, path, Marks(rating=1), in_file=False)
    before = path.read_bytes()
    done = mark(lib, path, Marks(rating=5), in_file=True)
    assert done.target == str(tmp_path / "a.jpg.xmp") and path.read_bytes() == before
    assert xmp_marks.read_marks(path) == Marks(rating=5)


def test_a_multi_picture_jpeg_keeps_its_second_picture_when_marked_in_file(lib, tmp_path):
    path = tmp_path / "pair.jpg"
    first, second = photos.noise((120, 90), seed=3), photos.noise((120, 90), seed=4)
    first.save(path, format="MPO", save_all=True, append_images=[second], quality=90)
    picture = picture_bytes(path)
    done = mark(lib, path)
    assert done.target in (str(path), str(tmp_path / "pair.jpg.xmp"))  # the sidecar where exiv2 would move it
    assert picture_bytes(path) == picture
    with Image.open(path) as reopened:
        assert reopened.n_frames == 2
        reopened.seek(1)
        reopened.load()  # the index still finds the second picture
    assert xmp_marks.read_marks(path) == MARKED


@pytest.mark.parametrize("in_file", [True, False], ids=["in_file", "sidecar"])
def test_a_write_the_disk_refuses_leaves_every_file_as_it_was_and_no_temporary(lib, in_file):
    from fault_layer import failing_disk

    with failing_disk() as (point, control):
        path = camera_jpeg(point / "a.jpg", rating=2)
        before = path.read_bytes()
        control.fail("write", errno.ENOSPC, names=".tovrel-*")
        with pytest.raises(OSError) as raised:
            mark(lib, path, in_file=in_file)
        hits = control.hits()
        control.clear()
        assert raised.value.errno == errno.ENOSPC and hits
        assert sorted(os.listdir(point)) == ["a.jpg"] and path.read_bytes() == before
        assert xmp_marks.read_marks(path) == Marks(rating=2)


def test_a_write_on_a_read_only_card_is_refused_and_changes_nothing(lib):
    with mounts.tmpfs("size=4m") as card:
        path = camera_jpeg(card / "a.jpg")
        before = path.read_bytes()
        done = mounts.run("mount", "-o", "remount,ro", str(card))
        if done.returncode != 0:
            pytest.skip(f"this root cannot remount a tmpfs read-only: {done.stderr.strip()}")
        for in_file in (True, False):
            with pytest.raises(OSError) as raised:
                mark(lib, path, in_file=in_file)
            assert raised.value.errno == errno.EROFS
        assert os.listdir(card) == ["a.jpg"] and path.read_bytes() == before


# ---- undo -------------------------------------------------------------------------------------------

def run_undo(plan):
    return {path: plan.step(path) for path in plan.paths}


@needs_exiftool
def test_undo_gives_each_photo_back_its_marks_and_removes_the_sidecars_it_made(lib, tmp_path):
    jpeg = camera_jpeg(tmp_path / "IMG_2.JPG")
    exiftool_writes(jpeg, "-XMP-xmp:Rating=2", "-XMP-dc:Subject=old")
    raw = fake_raw(tmp_path / "IMG_2.CR2")
    first = xmp_marks.read_marks(jpeg)
    picture = picture_bytes(jpeg)
    writes = marks_undo.MarksWrites()
    step = writes.step(lib, lambda marks: marks.rated(5).labelled("Blue"))
    assert step(str(raw)) == [str(tmp_path / "IMG_2.xmp")] and step(str(jpeg)) == [str(jpeg)]
    assert writes.marks == {str(raw): Marks(rating=5, label="Blue"),
                            str(jpeg): first.rated(5).labelled("Blue")}

    plan = writes.undo(lib)
    run_undo(plan)
    assert plan.marks == {str(raw): Marks(), str(jpeg): first}
    assert xmp_marks.read_marks(jpeg) == first and xmp_marks.read_marks(raw) == Marks()
    assert sorted(os.listdir(tmp_path)) == ["IMG_2.CR2", "IMG_2.JPG"]  # the sidecar it made is gone
    assert picture_bytes(jpeg) == picture


@needs_exiftool
def test_undo_keeps_a_sidecar_another_program_wrote_into_since(lib, tmp_path):
    raw = fake_raw(tmp_path / "IMG_3.NEF")
    writes = marks_undo.MarksWrites()
    writes.step(lib, lambda marks: marks.rated(3))(str(raw))
    exiftool_writes(tmp_path / "IMG_3.xmp", "-XMP-dc:Creator=Someone")
    run_undo(writes.undo(lib))
    tags = exiftool(tmp_path / "IMG_3.xmp", "-XMP:all")
    assert tags["XMP-xmp:Rating"] == 0 and tags["XMP-dc:Creator"] == "Someone"


def test_a_move_or_copy_takes_the_sidecars_with_their_photos(tmp_path):
    raw, jpeg = fake_raw(tmp_path / "IMG_4.CR2"), camera_jpeg(tmp_path / "IMG_4.JPG")
    other = camera_jpeg(tmp_path / "other.jpg")
    (tmp_path / "IMG_4.xmp").write_text("<x:xmpmeta/>")
    (tmp_path / "other.jpg.xmp").write_text("<x:xmpmeta/>")
    paths = [str(raw), str(jpeg), str(other)]
    assert xmp_marks.with_sidecars(paths) == [str(raw), str(tmp_path / "IMG_4.xmp"), str(jpeg), str(other),
                                              str(tmp_path / "other.jpg.xmp")]


def test_a_folder_s_marks_are_read_off_the_loop_and_again_once_a_sidecar_changes(lib, tmp_path, monkeypatch):
    import queue

    raw, jpeg = fake_raw(tmp_path / "IMG_5.CR2"), camera_jpeg(tmp_path / "IMG_5.JPG", rating=2)
    reads, real = [], xmp_marks.read_marks
    monkeypatch.setattr(xmp_marks, "read_marks", lambda path: reads.append(os.path.basename(path)) or real(path))
    results = queue.Queue()
    reader = xmp_marks.MarksReader(results)
    reader.read(1, [str(raw), str(jpeg)])
    assert results.get(timeout=10) == ("marks", 1, {str(raw): Marks(), str(jpeg): Marks(rating=2)}, True)

    mark(lib, raw, Marks(rating=4))  # a new sidecar: the RAW is read again, the JPEG is not
    reads.clear()
    reader.read(2, [str(raw), str(jpeg)])
    assert results.get(timeout=10) == ("marks", 2, {str(raw): Marks(rating=4), str(jpeg): Marks(rating=2)}, True)
    assert reads == ["IMG_5.CR2"]


@pytest.mark.parametrize("names, renamed, expected", [
    (["IMG_1.CR2", "IMG_1.xmp"], "Harbour_1.CR2", "Harbour_1.xmp"),  # the raw converters' form: the stem's
    (["IMG_1.CR2", "IMG_1.XMP"], "Harbour_1.CR2", "Harbour_1.XMP"),
    (["DSC_2.NEF", "DSC_2.NEF.xmp"], "Boats.NEF", "Boats.NEF.xmp"),  # the whole name's
    (["a.jpg", "a.jpg.xmp"], "b.jpg", "b.jpg.xmp"),
    (["a.jpg"], "b.jpg", None),
])
def test_a_rename_names_the_sidecar_that_goes_with_the_photo(tmp_path, names, renamed, expected):
    for name in names:
        (tmp_path / name).write_bytes(b"x")
    found = xmp_marks.sidecar_after_rename(tmp_path / names[0], tmp_path / renamed)
    assert found == (None if expected is None else (str(tmp_path / names[1]), str(tmp_path / expected)))


def test_marks_run_as_a_batch_and_its_undo_as_the_controller_runs_every_action(controller, lib, tmp_path):
    from viewer_helpers import settle

    raw, jpeg = fake_raw(tmp_path / "IMG_6.CR2"), camera_jpeg(tmp_path / "IMG_6.JPG", rating=1)
    damaged = tmp_path / "IMG_7.JPG"
    damaged.write_bytes(b"\xff\xd8\xff\xe1 cut short")  # exiv2 refuses it: that photo fails alone
    picture = picture_bytes(jpeg)
    writes = marks_undo.MarksWrites()
    batch = controller.start_batch("Rate ★★★★", writes.step(lib, lambda marks: marks.rated(4)),
                                   [str(raw), str(jpeg), str(damaged)], "rated", "rate",
                                   undo=lambda batch: writes.undo(lib))
    settle(controller)
    assert batch.written == [str(tmp_path / "IMG_6.xmp"), str(jpeg)]
    assert [os.path.basename(path) for path, _ in batch.skipped] == ["IMG_7.JPG"]
    assert xmp_marks.read_marks(raw) == xmp_marks.read_marks(jpeg) == Marks(rating=4)

    undone = controller.undo()
    settle(controller)
    assert not undone.skipped, undone.report()
    assert xmp_marks.read_marks(raw) == Marks() and xmp_marks.read_marks(jpeg) == Marks(rating=1)
    assert not (tmp_path / "IMG_6.xmp").exists() and picture_bytes(jpeg) == picture
    assert damaged.read_bytes() == b"\xff\xd8\xff\xe1 cut short" and not temporaries(tmp_path)


@pytest.mark.parametrize("name, in_file, existing, expected", [
    ("a.jpg", True, [], "a.jpg"),
    ("a.jpg", False, [], "a.jpg.xmp"),
    ("a.jpg", True, ["a.xmp"], "a.jpg"),  # a RAW's sidecar name is not a JPEG's
    ("a.heic", True, [], "a.heic.xmp"),  # exiv2 cannot write into these: always a sidecar
    ("a.png", True, [], "a.png.xmp"),
    ("a.CR2", True, [], "a.xmp"),
    ("a.CR2", True, ["a.CR2.xmp"], "a.CR2.xmp"),  # the only sidecar there is the one written
    ("a.CR2", True, ["a.CR2.xmp", "a.xmp"], "a.xmp"),
    ("fake.jpg", True, [], "fake.jpg.xmp"),  # named a JPEG, but not one
])
def test_marks_go_where_the_photo_s_marks_already_are_or_where_the_convention_says(tmp_path, name, in_file, existing,
                                                                                 expected):
    if name == "fake.jpg":
        (tmp_path / name).write_bytes(b"GIF89a")
    elif name.endswith(".CR2"):
        fake_raw(tmp_path / name)
    else:
        Image.new("RGB", (8, 8)).save(tmp_path / name, format="JPEG" if name.endswith(".jpg") else "PNG")
    for sidecar_name in existing:
        (tmp_path / sidecar_name).write_bytes(b"")
    assert xmp_marks.target_of(tmp_path / name, in_file) == str(tmp_path / expected)


def test_a_sidecar_another_program_makes_meanwhile_is_never_replaced(lib, tmp_path, monkeypatch):
    from viewer_app.media import metadata

    raw = fake_raw(tmp_path / "IMG_8.CR2")
    real = metadata.create_beside

    def racing(library, target, data, like):
        (tmp_path / "IMG_8.xmp").write_bytes(b"theirs")  # made between the look and the write
        return real(library, target, data, like)

    monkeypatch.setattr(metadata, "create_beside", racing)
    with pytest.raises(FileExistsError):
        mark(lib, raw)
    assert (tmp_path / "IMG_8.xmp").read_bytes() == b"theirs" and not temporaries(tmp_path)
