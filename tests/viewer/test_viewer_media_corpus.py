"""Turns, location removal, multi-picture stills and dates taken on photos that other programs wrote
(media_corpus.py), each judged by tools that did not write the file: exiftool for tags, jpegtran
and djpeg for the coded pictures, and a segment reader of the tests' own for bytes."""

import io
import json
import os
import re
import shutil
import struct
import subprocess

import pytest
from PIL import Image

import media_corpus
from viewer_helpers import VIEWER  # noqa: F401  (puts the viewer on the path)
from viewer_app.media import date_taken, formats, forms, jpeg_segments, lossless_turn, metadata, picture
from viewer_app.ui import edit_dialogs
import tovrel_image_viewer.library as library

TOOLS = {tool: shutil.which(tool) for tool in ("exiftool", "jpegtran", "djpeg")}
needs_tools = pytest.mark.skipif(not all(TOOLS.values()), reason=(
    "exiftool and jpegtran/djpeg are not installed (Debian: libimage-exiftool-perl, libjpeg-turbo-progs)"))
JPEG_NAMES = [name for name in media_corpus.PILLOW_JPEGS + media_corpus.PIEXIF_JPEGS]
ALL_NAMES = JPEG_NAMES + [name for name in media_corpus.HEIF_FILES]
LOCATION_TAG = re.compile(r"GPS|Latitude|Longitude|Altitude|LocationCreated|LocationShown", re.IGNORECASE)
pytestmark = needs_tools


@pytest.fixture(scope="module")
def corpus():
    return {path.name: path for path in media_corpus.corpus_files()}


@pytest.fixture
def sample(corpus, tmp_path, request):
    """A copy of one sample file, by its name in the corpus."""
    source = corpus[request.param.rsplit("/", 1)[-1]]
    copy = tmp_path / source.name
    shutil.copyfile(source, copy)
    return copy


def exiftool(path, *tags):
    done = subprocess.run([TOOLS["exiftool"], "-j", "-a", "-G1", "-s", "-n", *tags, str(path)],
                          capture_output=True, text=True)
    return json.loads(done.stdout)[0] if done.stdout.strip() else {}


def coded_data(path):
    """The picture as jpegtran copies it without any metadata: the same when no coded byte changed."""
    return subprocess.run([TOOLS["jpegtran"], "-copy", "none", str(path)], capture_output=True).stdout


def parts(data):
    """(the segments before the picture data, each as its bytes; everything from the start of scan on)."""
    found, at = [], 2
    while data[at + 1] != 0xDA:
        end = at + 2 + struct.unpack_from(">H", data, at + 2)[0]
        found.append(data[at:end])
        at = end
    return found, data[at:]


def without_exif(data):
    found, rest = parts(data)
    return [segment for segment in found if segment[4:10] != b"Exif\x00\x00"], rest


def orientation_bytes(data):
    """The offsets of the bytes a turn may change: the EXIF orientation's two value bytes, and the
    digit of an XMP tiff:Orientation, found by this reader rather than the viewer's."""
    allowed, at, exif_read = set(), 2, False
    for segment in parts(data)[0]:
        if segment[4:10] == b"Exif\x00\x00" and not exif_read:  # the first EXIF block is the one read
            exif_read, tiff = True, at + 10
            order = "<" if data[tiff:tiff + 2] == b"II" else ">"
            entry = _orientation_entry(data, tiff, order)
            allowed |= {entry + 8, entry + 9}
        elif segment[4:33] == b"http://ns.adobe.com/xap/1.0/\x00":
            digit = re.search(rb"tiff:Orientation(?:\s*=\s*[\"']|>)\s*([1-8])", segment)
            if digit:
                allowed.add(at + digit.start(1))
        at += len(segment)
    return allowed


def has_second_picture(tags):
    return any(tag.endswith(":MPImage2") for tag in tags)


def second_picture_decodes(path):
    second = subprocess.run([TOOLS["exiftool"], "-b", "-MPImage2", str(path)], capture_output=True).stdout
    if not second:
        return False
    decoded = subprocess.run([TOOLS["djpeg"]], input=second, capture_output=True)
    return decoded.returncode == 0 and len(decoded.stdout) > 0


# Turns ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("sample", JPEG_NAMES, indirect=True)
def test_a_turn_changes_the_orientation_alone_and_four_give_the_file_back(sample):
    original, pictures = sample.read_bytes(), coded_data(sample)
    before = exiftool(sample, "-IFD0:Orientation", "-MPImage2", "-XMP-tiff:Orientation")
    try:
        lossless_turn.turn(str(sample), 90)
    except (jpeg_segments.NoExif, jpeg_segments.NoRoom, jpeg_segments.IndexBefore,
            jpeg_segments.Unreadable) as refused:
        assert sample.read_bytes() == original  # refused, and said why
        assert "rotate pixels" in refused.reason_text
        assert "IFD0:Orientation" not in before or isinstance(refused, jpeg_segments.Unreadable)
        return
    turned = sample.read_bytes()
    after = exiftool(sample, "-IFD0:Orientation", "-XMP-tiff:Orientation")
    expected = metadata.turned_orientation(before.get("IFD0:Orientation", before.get("XMP-tiff:Orientation", 1)), 1)
    assert after["IFD0:Orientation"] == expected
    if "XMP-tiff:Orientation" in before:
        assert after["XMP-tiff:Orientation"] == expected
    if "IFD0:Orientation" in before:
        assert len(turned) == len(original)
        changed = {at for at in range(len(original)) if original[at] != turned[at]}
        assert changed and changed <= orientation_bytes(original)
    else:
        assert without_exif(turned) == without_exif(original)
    assert coded_data(sample) == pictures
    if has_second_picture(before):
        assert second_picture_decodes(sample)
    for _ in range(3):
        lossless_turn.turn(str(sample), 90)
    if "IFD0:Orientation" in before:
        assert sample.read_bytes() == original
    else:
        assert without_exif(sample.read_bytes()) == without_exif(original)
        assert exiftool(sample, "-IFD0:Orientation")["IFD0:Orientation"] == 1


def test_an_orientation_is_not_added_where_the_picture_index_comes_before_the_exif(corpus, tmp_path):
    photo = tmp_path / "index_first.mpo"
    shutil.copyfile(corpus["frozenpond.mpo"], photo)  # its EXIF has no orientation: a turn would add one
    data = photo.read_bytes()
    (exif, index, *others), rest = parts(data)
    assert exif[4:10] == b"Exif\x00\x00" and index[4:8] == b"MPF\x00"
    photo.write_bytes(data[:2] + index + exif + b"".join(others) + rest)
    data = photo.read_bytes()
    with pytest.raises(jpeg_segments.IndexBefore) as refused:
        lossless_turn.turn(str(photo), 90)
    assert "rotate pixels" in refused.value.reason_text
    assert photo.read_bytes() == data and os.listdir(tmp_path) == ["index_first.mpo"]


@pytest.mark.parametrize("sample", ["frame_size.mpo", "fujifilm.mpo"], indirect=True)
def test_an_orientation_added_to_a_multi_picture_file_keeps_its_second_picture(sample):
    subprocess.run([TOOLS["exiftool"], "-q", "-overwrite_original", "-IFD0:Orientation=", str(sample)], check=True)
    original, pictures = sample.read_bytes(), coded_data(sample)
    assert "IFD0:Orientation" not in exiftool(sample, "-IFD0:Orientation") and second_picture_decodes(sample)
    lossless_turn.turn(str(sample), 270)
    assert exiftool(sample, "-IFD0:Orientation")["IFD0:Orientation"] == 8
    assert without_exif(sample.read_bytes()) == without_exif(original)
    assert second_picture_decodes(sample)
    assert coded_data(sample) == pictures


def _orientation_entry(data, tiff, order):
    ifd0 = tiff + struct.unpack_from(order + "I", data, tiff + 4)[0]
    for number in range(struct.unpack_from(order + "H", data, ifd0)[0]):
        entry = ifd0 + 2 + 12 * number
        if struct.unpack_from(order + "H", data, entry)[0] == 0x0112:
            return entry
    raise AssertionError("the sample has no orientation")


# Each damage, given the bytes, the EXIF block's TIFF header offset and its byte order.
DAMAGES = {
    "cut inside its EXIF": lambda data, tiff, order: data[:tiff + 12],
    "a TIFF header of neither byte order": lambda data, tiff, order: data[:tiff] + b"XX" + data[tiff + 2:],
    "a first directory past the segment": lambda data, tiff, order: (
        data[:tiff + 4] + struct.pack(order + "I", 0xFFFF0000) + data[tiff + 8:]),
    "a directory count past the segment": lambda data, tiff, order: (
        lambda ifd0: data[:ifd0] + struct.pack(order + "H", 0xFFFF) + data[ifd0 + 2:])(
        tiff + struct.unpack_from(order + "I", data, tiff + 4)[0]),
    "an orientation stored as a long": lambda data, tiff, order: (
        lambda entry: data[:entry + 2] + struct.pack(order + "H", 4) + data[entry + 4:])(
        _orientation_entry(data, tiff, order)),
    "a wrong EXIF segment length": lambda data, tiff, order: data[:tiff - 8] + b"\xff\xff" + data[tiff - 6:],
    "a file cut before its picture data": lambda data, tiff, order: data[:data.index(b"\xff\xda")],
}


@pytest.mark.parametrize("damage", DAMAGES)
def test_a_damaged_exif_block_is_refused_and_the_file_left_as_it_is(corpus, tmp_path, damage):
    data = corpus["flower.jpg"].read_bytes()
    tiff = data.index(b"Exif\x00\x00") + 6
    data = DAMAGES[damage](data, tiff, "<" if data[tiff:tiff + 2] == b"II" else ">")
    photo = tmp_path / "damaged.jpg"
    photo.write_bytes(data)
    with pytest.raises(jpeg_segments.Unreadable) as refused:
        lossless_turn.turn(str(photo), 90)
    assert "rotate pixels" in refused.value.reason_text
    assert photo.read_bytes() == data and os.listdir(tmp_path) == ["damaged.jpg"]


# Remove location --------------------------------------------------------------------------------

PLACES_XMP = """<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>
<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>
<rdf:Description rdf:about='' xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/'
  xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:xmp='http://ns.adobe.com/xap/1.0/'
  xmlns:Iptc4xmpExt='http://iptc.org/std/Iptc4xmpExt/2008-02-29/' xmlns:dc='http://purl.org/dc/elements/1.1/'
  drone-dji:GpsLatitude='52.3731' drone-dji:GpsLongitude='4.8922' drone-dji:AbsoluteAltitude='+12.5'
  drone-dji:RelativeAltitude='+3.0' drone-dji:FlightYawDegree='+10.0' exif:GPSLatitude='52,22.386N'
  xmp:Rating='4'>
 <Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li rdf:parseType='Resource'>
  <Iptc4xmpExt:City>Amsterdam</Iptc4xmpExt:City><exif:GPSLongitude>4,53.53E</exif:GPSLongitude>
 </rdf:li></rdf:Bag></Iptc4xmpExt:LocationCreated>
 <Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li rdf:parseType='Resource'>
  <Iptc4xmpExt:Sublocation>Dam</Iptc4xmpExt:Sublocation></rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown>
 <dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Harbour</rdf:li></rdf:Alt></dc:title>
</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>"""
KEPT_GROUPS = re.compile(r"^(IFD0|ExifIFD|XMP-\w+|IPTC):")
# What an edit itself sets anew: the stored picture's layout and the orientation of the new pixels.
REWRITTEN = re.compile(r"Orientation|ImageWidth|ImageHeight|ExifImageWidth|ExifImageHeight|ResolutionUnit|"
                       r"[XY]Resolution|YCbCrPositioning|Thumbnail|OtherImage|ApplicationRecordVersion")


def location_tags(path):
    return sorted(tag for tag in exiftool(path) if LOCATION_TAG.search(tag.split(":", 1)[-1]))


def convert_without_location(source, output):
    step = metadata.keep_metadata_step(
        lambda path: library.convert_files([path], "jpg", 90, str(output), "rename", False), remove_gps=True)
    [written] = step(str(source))
    return written


@pytest.mark.parametrize("sample", ["exif_gps.jpg", "empty_gps_ifd.jpg", "r_canon.jpg",
                                    "xmp_test.jpg", "frame_size.mpo"], indirect=True)
def test_remove_location_leaves_no_location_in_any_group_and_keeps_the_rest(sample, tmp_path, lib):
    formats.register(lib)  # .mpo among the module's suffixes, as the viewer has it
    places = tmp_path / "places.xmp"
    places.write_text(PLACES_XMP)
    subprocess.run([TOOLS["exiftool"], "-q", "-m", "-overwrite_original", f"-xmp<={places}", str(sample)], check=True)
    before = exiftool(sample)
    assert location_tags(sample)  # drone, IPTC Extension and EXIF coordinates are there to remove
    written = convert_without_location(sample, tmp_path / "out")
    assert location_tags(written) == []
    after = exiftool(written)
    kept = {tag for tag in before if KEPT_GROUPS.match(tag) and not LOCATION_TAG.search(tag)
            and not REWRITTEN.search(tag)}
    assert kept - after.keys() == set()
    assert after["XMP-xmp:Rating"] == 4 and after["XMP-drone-dji:FlightYawDegree"] == "+10.0"


# Multi-picture files ----------------------------------------------------------------------------

# The forms' word that an edit keeps the main picture only: for the Pixel's Ultra HDR file too,
# which Pillow opens as a plain JPEG.
@pytest.mark.parametrize("sample", JPEG_NAMES, indirect=True)
def test_a_multi_picture_file_is_told_by_its_index_as_exiftool_reads_it(sample):
    indexed = "MPF0:NumberOfImages" in exiftool(sample, "-MPF0:NumberOfImages")
    assert formats.is_multi_picture(str(sample)) == indexed


# The iPhone's JPEG with its gain map is frame_size.mpo (the samples' own Ultra HDR file is cut
# short, a stub whose picture cannot be decoded).
@pytest.mark.parametrize("sample", ["frame_size.mpo", "fujifilm.mpo", "frozenpond.mpo", "sugarshack.mpo",
                                    "ignore_frame_size.mpo"], indirect=True)
def test_a_multi_picture_file_is_one_still_of_its_main_picture(sample, lib):
    formats.register(lib)
    main = exiftool(sample, "-File:ImageWidth", "-File:ImageHeight", "-IFD0:Orientation")
    size = (main["File:ImageWidth"], main["File:ImageHeight"])
    if main.get("IFD0:Orientation", 1) in (5, 6, 7, 8):
        size = size[::-1]
    opened = picture.decode_for_view(str(sample), (4000, 4000), full=True)
    assert opened.problem is None and not opened.animated and opened.frames == []
    assert opened.size == size and opened.picture.size == size
    with Image.open(io.BytesIO(lib.thumbnail_bytes(str(sample), 256))) as thumbnail:
        assert abs(thumbnail.width / thumbnail.height - size[0] / size[1]) < 0.02
    assert sample.name in [row["name"] for row in lib.list_dir(str(sample.parent))["files"]]
    notes = edit_dialogs._later_notes([str(sample)], "resize")()  # what the Resize form says
    assert any(formats.MULTI_PICTURE_NOTE in note for note in notes) and forms.ANIMATION_NOTE not in notes
    shown = picture.decode_for_view(str(sample), (300, 300))  # a drafted decode for a small window
    assert not shown.animated and shown.size == size
    assert abs(shown.picture.width / shown.picture.height - size[0] / size[1]) < 0.02
    second = has_second_picture(exiftool(sample, "-MPImage2"))
    assert lossless_turn.rotate_step(lib, 90, True, False)(str(sample)) == [str(sample)]  # by its tag, kept whole
    assert second_picture_decodes(sample) == second
    assert picture.decode_for_view(str(sample), (300, 300)).size == size[::-1]


# Dates taken ------------------------------------------------------------------------------------

def exiftools_date(path):
    """The date taken as exiftool reads it: EXIF's with its sub-seconds and offset, else XMP's."""
    found = exiftool(path, "-EXIF:DateTimeOriginal", "-EXIF:SubSecTimeOriginal", "-EXIF:OffsetTimeOriginal",
                     "-XMP-photoshop:DateCreated", "-XMP-exif:DateTimeOriginal", "-XMP-xmp:CreateDate")
    exif = [value for tag, value in found.items() if tag.endswith(":DateTimeOriginal") and not tag.startswith("XMP")]
    if exif:
        return exif_moment(str(exif[0]), found)
    for tag in ("XMP-photoshop:DateCreated", "XMP-exif:DateTimeOriginal", "XMP-xmp:CreateDate"):
        if tag in found:
            return exif_moment(str(found[tag]), {})
    return None


def exif_moment(text, found):
    import datetime

    match = re.match(r"(\d{4}):(\d\d):(\d\d)(?: (\d\d):(\d\d)(?::(\d\d)(?:\.(\d+))?)?)?(?:GMT)?([+-]\d\d:\d\d|Z)?", text)
    if not match or match.group(1) == "0000":
        return None
    year, month, day, hour, minute, second, fraction, zone = match.groups()
    fraction = fraction or "".join(str(value) for tag, value in found.items() if tag.endswith("SubSecTimeOriginal"))
    zone = zone or next((value for tag, value in found.items() if tag.endswith("OffsetTimeOriginal")), None)
    moment = datetime.datetime(int(year), int(month), int(day), int(hour or 0), int(minute or 0), int(second or 0))
    if zone:
        if zone == "Z":
            moment = moment.replace(tzinfo=datetime.timezone.utc)
        else:
            sign = -1 if zone[0] == "-" else 1
            moment = moment.replace(tzinfo=datetime.timezone(sign * datetime.timedelta(
                hours=int(zone[1:3]), minutes=int(zone[4:6]))))
    return moment.timestamp() + (int(fraction) / 10 ** len(fraction) if fraction else 0.0)


@pytest.mark.parametrize("sample", ALL_NAMES, indirect=True)
def test_the_date_taken_is_exiftools(sample, lib):
    formats.register(lib)  # HEIC through pillow-heif, as the viewer has it
    expected = exiftools_date(sample)
    found = date_taken.read_date_taken(str(sample))
    assert found == (expected if expected is None else pytest.approx(expected, abs=1e-6))


# Where the samples keep no date: EXIF in a PNG's eXIf chunk, a WebP and a TIFF, and XMP alone in a
# JPEG, each written by exiftool.
WRITTEN_DATES = {
    "png": ["-EXIF:DateTimeOriginal=2021:06:07 08:09:10", "-EXIF:SubSecTimeOriginal=25",
            "-EXIF:OffsetTimeOriginal=+05:30"],
    "webp": ["-EXIF:DateTimeOriginal=2021:06:07 08:09:10", "-EXIF:OffsetTimeOriginal=-03:00"],
    "tif": ["-EXIF:DateTimeOriginal=2021:06:07 08:09:10", "-EXIF:SubSecTimeOriginal=5"],
    "jpg": ["-XMP-photoshop:DateCreated=2020-01-02T03:04:05.5+01:00"],
    "jpeg": ["-XMP-exif:DateTimeOriginal=2019-05-06T07:08:09-03:00"],
}


@pytest.mark.parametrize("kind", WRITTEN_DATES)
def test_a_date_another_program_wrote_is_read_wherever_it_is_kept(tmp_path, kind):
    path = tmp_path / f"dated.{kind}"
    Image.new("RGB", (64, 48), (200, 40, 40)).save(path)
    subprocess.run([TOOLS["exiftool"], "-q", "-overwrite_original", *WRITTEN_DATES[kind], str(path)], check=True)
    expected = exiftools_date(path)
    assert expected is not None
    assert date_taken.read_date_taken(str(path)) == pytest.approx(expected, abs=1e-6)
