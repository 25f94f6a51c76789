"""A JPEG's segments and its EXIF orientation, read and changed in the file's own bytes.

A turn changes the orientation's two value bytes in the existing EXIF block and nothing else, so
maker notes, IPTC, XMP, colour profiles, thumbnails and a multi-picture (MPF) file's second picture
keep every byte and every offset they hold. Every offset read is checked against the bytes there
are: a damaged file is refused (Unreadable), never guessed at.
"""

import re
import struct
from dataclasses import dataclass

SOI, EOI, SOS, APP1, APP2 = 0xD8, 0xD9, 0xDA, 0xE1, 0xE2
# Markers without a length: TEM and the restart markers.
STANDALONE = {0x01, *range(0xD0, 0xD8)}
EXIF_HEADER = b"Exif\x00\x00"
XMP_HEADER = b"http://ns.adobe.com/xap/1.0/\x00"
MPF_HEADER = b"MPF\x00"
ORIENTATION_TAG = 0x0112
SHORT = 3
ENTRY_SIZE = 12
MAX_SEGMENT = 0xFFFF
# tiff:Orientation as an attribute or as an element holding one digit.
XMP_ORIENTATION = re.compile(rb"""tiff:Orientation\s*=\s*["']\s*([1-8])\s*["']|<tiff:Orientation>\s*([1-8])\s*<""")


class Unreadable(ValueError):
    """The JPEG's structure or its EXIF block cannot be read safely: the file is left as it is."""

    def __init__(self, why):
        super().__init__(why)
        self.reason_text = f"its EXIF block cannot be read safely ({why}); choose “rotate pixels” for it"


class NoRoom(ValueError):
    """An orientation added would make the EXIF segment longer than a segment can be."""

    reason_text = "its EXIF block has no room for an orientation (choose “rotate pixels” for it)"


class IndexBefore(ValueError):
    """An orientation added would move the further pictures away from the multi-picture index that
    comes before the EXIF block, and its offsets would no longer point at them."""

    reason_text = ("its index of further pictures comes before its EXIF block, which an added orientation "
                   "would put out of step (choose “rotate pixels” for it)")


class NoExif(ValueError):
    """A JPEG without an EXIF block has nowhere to keep an orientation without a new segment."""

    reason_text = "it has no EXIF block to hold the orientation (choose “rotate pixels” for it)"


@dataclass(frozen=True)
class Segment:
    marker: int
    start: int  # the 0xFF of its marker
    end: int  # one past its last byte

    @property
    def payload(self):
        return self.start + 4


def segments(data):
    """The segments from the start of the file up to and including the first start-of-scan."""
    return list(_walk(data))


def _walk(data):
    """segments() one at a time, so that a reader of the first few can stop early."""
    if data[:2] != b"\xff\xd8":
        raise Unreadable("it does not start as a JPEG does")
    position = 2
    while True:
        if position + 2 > len(data) or data[position] != 0xFF:
            raise Unreadable(f"no marker at byte {position}")
        while position + 1 < len(data) and data[position + 1] == 0xFF:
            position += 1  # fill bytes before a marker
        if position + 2 > len(data):
            raise Unreadable("it ends inside a marker")
        marker = data[position + 1]
        if marker in STANDALONE:
            position += 2
            continue
        if marker == EOI:
            raise Unreadable("it ends before its picture data")
        if position + 4 > len(data):
            raise Unreadable("it ends inside a segment's length")
        length = struct.unpack_from(">H", data, position + 2)[0]
        end = position + 2 + length
        if length < 2 or end > len(data):
            raise Unreadable(f"a segment at byte {position} runs past the end of the file")
        yield Segment(marker, position, end)
        if marker == SOS:
            return
        position = end


def exif_segment(data, found):
    for segment in found:
        if segment.marker == APP1 and data[segment.payload:segment.payload + 6] == EXIF_HEADER:
            return segment
    return None


def _is_picture_index(data, segment):
    return segment.marker == APP2 and data[segment.payload:segment.payload + len(MPF_HEADER)] == MPF_HEADER


def has_picture_index(head):
    """Whether a JPEG's first bytes hold a multi-picture (MPF) index, as an MPO's and a gain map's
    do: its further pictures are lost to an edit of its pixels. False for what is no JPEG, and
    where no index comes before the segments run past `head`."""
    try:
        return any(_is_picture_index(head, segment) for segment in _walk(head))
    except Unreadable:
        return False


@dataclass(frozen=True)
class Exif:
    """The TIFF structure inside an EXIF segment; offsets are counted from its header (`tiff`)."""

    tiff: int  # file offset of the TIFF header
    end: int  # file offset one past the segment
    order: str  # "<" or ">"
    ifd0: int  # file offset of IFD0
    count: int

    def entry(self, number):
        return self.ifd0 + 2 + number * ENTRY_SIZE


def read_exif(data, segment):
    tiff, end = segment.payload + 6, segment.end
    header = data[tiff:tiff + 4]
    if header == b"II*\x00":
        order = "<"
    elif header == b"MM\x00*":
        order = ">"
    else:
        raise Unreadable("its TIFF header is neither little- nor big-endian")
    if tiff + 8 > end:
        raise Unreadable("its TIFF header is cut")
    ifd0 = tiff + struct.unpack_from(order + "I", data, tiff + 4)[0]
    if ifd0 + 2 > end:
        raise Unreadable("its first directory lies outside the segment")
    count = struct.unpack_from(order + "H", data, ifd0)[0]
    if ifd0 + 2 + count * ENTRY_SIZE + 4 > end:
        raise Unreadable("its first directory runs past the segment")
    return Exif(tiff, end, order, ifd0, count)


def _tags(data, exif):
    return [struct.unpack_from(exif.order + "H", data, exif.entry(n))[0] for n in range(exif.count)]


def orientation_entry(data, exif):
    """The file offset of the Orientation entry's two value bytes, or None when IFD0 has none."""
    for number, tag in enumerate(_tags(data, exif)):
        if tag == ORIENTATION_TAG:
            kind, count = struct.unpack_from(exif.order + "HI", data, exif.entry(number) + 2)
            if kind != SHORT or count != 1:
                raise Unreadable("its orientation is not one short number")
            return exif.entry(number) + 8
    return None


def xmp_orientation_digit(data, found):
    """The file offset of the XMP packet's tiff:Orientation digit, or None."""
    for segment in found:
        if segment.marker == APP1 and data[segment.payload:segment.payload + len(XMP_HEADER)] == XMP_HEADER:
            match = XMP_ORIENTATION.search(data, segment.payload + len(XMP_HEADER), segment.end)
            if match:
                group = 1 if match.group(1) is not None else 2
                return match.start(group)
    return None


def orientation(data):
    """The orientation EXIF gives the photo, else its XMP, else 1 (as Pillow reads it)."""
    found = segments(data)
    segment = exif_segment(data, found)
    if segment is not None:
        exif = read_exif(data, segment)
        at = orientation_entry(data, exif)
        if at is not None:
            return struct.unpack_from(exif.order + "H", data, at)[0]
    digit = xmp_orientation_digit(data, found)
    return int(data[digit:digit + 1]) if digit is not None else 1


def with_orientation(data, value):
    """The file's bytes with its orientation set to value: two bytes changed where EXIF has the entry.

    Where it has none, IFD0 is written again with the entry at the end of the EXIF segment and the
    header pointed at it: every other offset in the block stays valid, and the rest of the file only
    moves by the segment's growth (MPF offsets count from the MPF segment itself, and its second
    picture follows the first, so both move together, unless the index comes before the EXIF
    block: IndexBefore). Raises NoExif, NoRoom, IndexBefore or Unreadable.
    """
    found = segments(data)
    segment = exif_segment(data, found)
    if segment is None:
        raise NoExif()
    exif = read_exif(data, segment)
    changed = bytearray(data)
    digit = xmp_orientation_digit(data, found)
    if digit is not None:
        # One digit for one digit: the packet keeps its length, so no offset after it moves.
        changed[digit:digit + 1] = str(value).encode()
    at = orientation_entry(data, exif)
    if at is not None:
        struct.pack_into(exif.order + "H", changed, at, value)
        return bytes(changed)
    if any(_is_picture_index(data, other) and other.start < segment.start for other in found):
        raise IndexBefore()
    return bytes(_added_entry(changed, segment, exif, value))


def _added_entry(data, segment, exif, value):
    order = exif.order
    entries = [bytes(data[exif.entry(n):exif.entry(n) + ENTRY_SIZE]) for n in range(exif.count)]
    tags = _tags(data, exif)
    entry = struct.pack(order + "HHI", ORIENTATION_TAG, SHORT, 1) + struct.pack(order + "H", value) + b"\x00\x00"
    place = sum(1 for tag in tags if tag < ORIENTATION_TAG)  # entries stay sorted by tag
    entries.insert(place, entry)
    next_ifd = bytes(data[exif.entry(exif.count):exif.entry(exif.count) + 4])
    padding = b"\x00" * ((segment.end - exif.tiff) % 2)  # a directory starts on a word boundary
    directory = padding + struct.pack(order + "H", len(entries)) + b"".join(entries) + next_ifd
    length = segment.end - segment.start - 2 + len(directory)
    if length > MAX_SEGMENT:
        raise NoRoom()
    new_ifd0 = segment.end - exif.tiff + len(padding)
    struct.pack_into(order + "I", data, exif.tiff + 4, new_ifd0)
    struct.pack_into(">H", data, segment.start + 2, length)
    return data[:segment.end] + directory + data[segment.end:]
