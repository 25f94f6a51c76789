"""Shooting data as a photographer reads it, from cameras' and phones' own files (the media corpus)
and from a RAW file; values a file holds as damage are left out rather than shown."""

import pytest

import media_corpus
import raw_mosaics
from viewer_app.media.shooting_data import ShootingData, read_shooting_data, shooting_data


@pytest.mark.parametrize("values, expected", [
    ({"exposure": "1/250", "f_number": "28/10", "iso": "400", "focal": "50/1", "lens": "EF50mm f/1.8 II\x00\x00"},
     ShootingData("1/250 s", "f/2.8", "ISO 400", "50 mm", "EF50mm f/1.8 II")),
    ({"exposure": "10/2500", "f_number": "8/1", "focal": "42/10", "focal_35": "26"},  # unreduced rationals
     ShootingData("1/250 s", "f/8", None, "4.2 mm (26 mm equiv.)")),
    ({"exposure": "30/1", "f_number": "11", "iso": "65535", "iso_newer": "102400"},  # ISO past 16 bits
     ShootingData("30 s", "f/11", "ISO 102400")),
    ({"shutter_apex": "8/1", "aperture_apex": "3/1"}, ShootingData("1/256 s", "f/2.8")),  # APEX only
    ({"exposure": "0/0", "f_number": "0/1", "iso": "4294967295", "focal": "", "lens": "   "}, ShootingData()),
    ({"exposure": "4294967295", "iso": "100 0"}, ShootingData(None, None, "ISO 100")),
])
def test_values_are_written_as_photographers_read_them(values, expected):
    assert shooting_data(values) == expected


def test_the_overlay_lines_leave_out_what_is_missing():
    assert ShootingData("1/250 s", None, "ISO 400", "50 mm", "GR LENS").lines() == ["1/250 s  ISO 400  50 mm", "GR LENS"]
    assert ShootingData().lines() == []


CAMERA_FILES = [  # as exiftool reads them
    ("r_pen.jpg", ["1/30 s  f/3.6  ISO 1600  15 mm", "Olympus M.Zuiko Digital 14-42mm F3.5-5.6 II R"]),
    ("r_pana.jpg", ["1/200 s  f/10  ISO 100  50 mm (100 mm equiv.)", "LEICA D VARIO-ELMARIT 14-50mm"]),
    ("r_ricoh.jpg", ["1/500 s  f/2.8  ISO 100  18.3 mm (28 mm equiv.)", "GR LENS"]),
    ("r_canon.jpg", ["1/50 s  f/5.6  ISO 100  12.5 mm"]),  # its maker note says "n/a" for the lens
    ("ultrahdr.jpg", ["1/25 s  f/1.9  ISO 89  6.8 mm (24 mm equiv.)", "Pixel 6 back camera 6.81mm f/1.85"]),
    ("L_exif_xmp_iptc.heic", ["1/200 s  f/3.2  ISO 80  48 mm", "FE 24-70mm F2.8 GM"]),
    ("xiaomi.heic", ["1/50 s  f/2.4  ISO 62  4 mm (48 mm equiv.)"]),
    ("noexif.jpg", []),
]


@pytest.fixture(scope="module")
def corpus():
    return {path.name: path for path in media_corpus.corpus_files()}


@pytest.mark.parametrize("name, lines", CAMERA_FILES, ids=[name for name, _ in CAMERA_FILES])
def test_cameras_and_phones_files_read_as_exiftool_reads_them(corpus, name, lines):
    assert read_shooting_data(corpus[name]).lines() == lines


def test_a_raw_files_data_is_read_from_its_first_directory(tmp_path):
    pytest.importorskip("pidng", reason="pidng (the Makefile's test packages) is not installed")
    raw = raw_mosaics.write_dng(tmp_path / "r.dng", raw_mosaics.halves_scene(64, 48), exposure=(1, 1000),
                                f_number=(4, 1), focal=(85, 1), lens="Tovrel 85mm F1.8")
    assert read_shooting_data(raw) == ShootingData("1/1000 s", "f/4", None, "85 mm", "Tovrel 85mm F1.8")


@pytest.mark.parametrize("content", [b"", b"\xff\xd8\xff\xe1\x00\x10Exif\x00\x00MM\x00*garbage", b"not a photo"])
def test_a_damaged_or_missing_file_has_no_data_and_raises_nothing(tmp_path, content):
    damaged = tmp_path / "d.jpg"
    damaged.write_bytes(content)
    assert read_shooting_data(damaged) == ShootingData()
    assert read_shooting_data(tmp_path / "gone.jpg") == ShootingData()
