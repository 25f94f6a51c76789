"""Sort by date taken: EXIF DateTimeOriginal, read off the event loop and kept by file version; files
without it by their modification time; ties by name."""

import datetime
import os
import threading

import pytest
from PIL import Image, ImageDraw
from viewer_helpers import photo, settle

from keeper_driver import drive
from viewer_app.control.controller import Controller
from viewer_app.media import date_taken
from viewer_app.ui import xvfb

needs_display = pytest.mark.skipif(xvfb.missing() is not None, reason=str(xvfb.missing()))


def local(text):
    return datetime.datetime.strptime(text, "%Y:%m:%d %H:%M:%S").timestamp()


def shot(path, taken=None, modified="2020:01:01 00:00:00", where="exif"):
    """A photo with DateTimeOriginal in the EXIF sub-IFD (or, as some writers do, in IFD0), and its mtime."""
    picture = Image.new("RGB", (64, 48), (90, 120, 150))
    # Bars at places of the name's own, so that two shots taken at one moment are no burst the grid
    # would stack: each looks like no other.
    place = ord(path.name[0]) % 6
    draw = ImageDraw.Draw(picture)
    draw.rectangle((place * 10, 0, place * 10 + 7, 47), fill=(240, 230, 200))
    draw.rectangle((0, (5 - place) * 8, 63, (5 - place) * 8 + 5), fill=(20, 20, 20))
    exif = Image.Exif()
    if taken is not None:
        (exif.get_ifd(date_taken.EXIF_IFD) if where == "exif" else exif)[date_taken.DATE_TIME_ORIGINAL] = taken
    picture.save(path, exif=exif.tobytes())
    os.utime(path, (local(modified), local(modified)))
    return path


# Taken order: d (2019), f (mtime 2019-06), b = e (2021, ties by name), c (2022), a (mtime 2023)
SHOTS = {
    "a.jpg": (None, "2023:01:01 00:00:00"),
    "b.jpg": ("2021:05:05 10:00:00", "2018:01:01 00:00:00"),
    "c.jpg": ("2022:02:02 02:02:02", "2017:01:01 00:00:00"),
    "d.jpg": ("2019:03:03 03:03:03", "2024:01:01 00:00:00"),
    "e.jpg": ("2021:05:05 10:00:00", "2016:01:01 00:00:00"),
    "f.jpg": ("0000:00:00 00:00:00", "2019:06:01 00:00:00"),  # a blank date, as cameras without a clock write
}
TAKEN_ORDER = ["d.jpg", "f.jpg", "b.jpg", "e.jpg", "c.jpg", "a.jpg"]


@pytest.fixture
def shots(tmp_path):
    folder = tmp_path / "shots"
    folder.mkdir()
    for name, (taken, modified) in SHOTS.items():
        shot(folder / name, taken, modified)
    return folder


@pytest.mark.parametrize("text, expected", [
    ("2021:05:05 10:00:00", local("2021:05:05 10:00:00")),
    ("2021:05:05 10:00:00\x00", local("2021:05:05 10:00:00")),  # NUL-terminated, as written by cameras
    ("0000:00:00 00:00:00", None),
    ("    :  :     :  :  ", None),
    ("2021-05-05 10:00:00", None),
    ("", None),
    (None, None),
])
def test_exif_dates_are_read_as_local_time_and_blank_ones_are_none(text, expected):
    assert date_taken.parse_exif_date(text) == expected


UTC = datetime.timezone.utc


@pytest.mark.parametrize("text, sub_seconds, offset, expected", [
    ("2021:05:05 10:00:00", "25", "+02:00", datetime.datetime(2021, 5, 5, 8, 0, tzinfo=UTC).timestamp() + 0.25),
    ("2021:05:05 10:00:00", "5\x00", "-03:30", datetime.datetime(2021, 5, 5, 13, 30, tzinfo=UTC).timestamp() + 0.5),
    ("2021:05:05 10:00:00", "", "", local("2021:05:05 10:00:00")),  # no offset: local, as the file times
    ("2021:05:05 10:00:00", "", "   :  ", local("2021:05:05 10:00:00")),  # a blank offset
])
def test_exif_sub_seconds_and_offsets_are_kept(text, sub_seconds, offset, expected):
    assert date_taken.parse_exif_date(text, sub_seconds, offset) == pytest.approx(expected, abs=1e-6)


PACKET = ("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description {ns} {attributes}>{elements}"
          "</rdf:Description></rdf:RDF></x:xmpmeta>")
NAMESPACES = ("xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
              "xmlns:xap='http://ns.adobe.com/xap/1.0/' xmlns:other='urn:other'")


@pytest.mark.parametrize("attributes, elements, expected", [
    ("photoshop:DateCreated='2020-02-02T10:00:00.5+01:00' xap:CreateDate='2021-01-01T00:00:00Z'", "",
     datetime.datetime(2020, 2, 2, 9, 0, tzinfo=UTC).timestamp() + 0.5),  # photoshop's first
    ("xap:CreateDate='2021-01-01T00:00:00Z'", "", datetime.datetime(2021, 1, 1, tzinfo=UTC).timestamp()),
    ("", "<exif:DateTimeOriginal>2019-03-04T05:06</exif:DateTimeOriginal>", local("2019:03:04 05:06:00")),
    ("", "<photoshop:DateCreated>2018-07-08</photoshop:DateCreated>", local("2018:07:08 00:00:00")),
    ("other:CreateDate='2021-01-01T00:00:00Z'", "", None),  # the name alone, in another namespace
    ("xap:CreateDate='yesterday'", "", None),
], ids=["photoshop-first", "xmp-under-xap", "exif-element", "day-only", "other-namespace", "not-a-date"])
def test_xmp_dates_are_read_by_namespace_with_their_fractions_and_zones(attributes, elements, expected):
    packet = PACKET.format(ns=NAMESPACES, attributes=attributes, elements=elements)
    assert date_taken.xmp_date(packet.encode()) == (expected if expected is None else pytest.approx(expected))


@pytest.mark.parametrize("make, expected", [
    (lambda path: shot(path, "2010:10:10 10:10:10"), local("2010:10:10 10:10:10")),
    (lambda path: shot(path, "2011:11:11 11:11:11", where="ifd0"), local("2011:11:11 11:11:11")),
    (lambda path: shot(path), None),
    (lambda path: photo(path.with_suffix(".png"), (1, 2, 3)), None),
    (lambda path: path.write_bytes(b"\xff\xd8\xff\xe1\x00\x10Exif\x00\x00garbage"), None),
], ids=["exif-ifd", "ifd0", "no-date", "png", "damaged"])
def test_read_date_taken_from_real_files(tmp_path, make, expected):
    path = make(tmp_path / "p.jpg") or tmp_path / "p.jpg"
    assert date_taken.read_date_taken(str(path)) == expected


def test_the_grid_keeps_its_order_until_the_dates_are_in_then_sorts_keeping_the_cursor(home, lib, shots, monkeypatch):
    gate, real = threading.Event(), date_taken.read_date_taken
    monkeypatch.setattr(date_taken, "read_date_taken", lambda path: gate.wait(20) and real(path))
    controller = Controller(lib, workers=1)
    try:
        controller.open_folder(str(shots))
        settle(controller, lambda: controller.pool.pending() == 0)
        controller.jump(controller.model.index_of(str(shots / "c.jpg")))
        controller.set_order("taken", False)
        controller.pump()
        assert [row["name"] for row in controller.model.files] == sorted(SHOTS)  # still by name, at once
        assert not controller.idle()
        gate.set()
        settle(controller)
        assert [row["name"] for row in controller.model.files] == TAKEN_ORDER
        assert controller.model.current_path() == str(shots / "c.jpg")
        controller.set_order("taken", True)
        assert [row["name"] for row in controller.model.files] == TAKEN_ORDER[::-1]
    finally:
        controller.close()


def test_dates_are_read_once_per_file_version(home, lib, shots, monkeypatch):
    reads, real = [], date_taken.read_date_taken
    monkeypatch.setattr(date_taken, "read_date_taken", lambda path: reads.append(os.path.basename(path)) or real(path))
    controller = Controller(lib, workers=1)
    try:
        controller.open_folder(str(shots))
        controller.set_order("taken", False)
        settle(controller)
        assert sorted(reads) == sorted(SHOTS)
        reads.clear()
        shot(shots / "a.jpg", "2000:01:01 00:00:00")  # a changed file: a new version, read again
        controller.refresh()
        settle(controller)
        assert reads == ["a.jpg"]
        assert controller.model.files[0]["name"] == "a.jpg"
    finally:
        controller.close()


@needs_display
def test_sort_by_date_taken_in_the_window(tmp_path, shots):
    report, _ = drive(tmp_path, shots, "sort_taken")
    assert report["before"] == sorted(SHOTS)
    assert report["after"] == TAKEN_ORDER
    assert report["last"] == "a.jpg"
