"""What a photo already carries at small size, for its grid cell until the module's thumbnail comes:
a JPEG's EXIF thumbnail, a RAW's embedded preview, a HEIC's thumbnail.

Each is returned as JPEG bytes, upright (the photo's orientation applied) and no larger than the
cell. A JPEG's is found by walking the file's segments up to its frame header: the EXIF block is
read whole (a segment holds at most 64 KB) and parsed with every offset checked against it, and the
other segments are stepped over, so a 300 KB colour profile costs a seek. Nothing here decodes the
photo itself. Plain Python, called off the event loop.
"""

import io
import struct

from PIL import Image

from . import formats
from .picture import TURNS

ORIENTATION, THUMBNAIL_OFFSET, THUMBNAIL_LENGTH = 0x0112, 0x0201, 0x0202
# The frame headers that carry the picture's size (SOF0-SOF15 but DHT, JPG and DAC).
FRAME_MARKERS = frozenset(range(0xC0, 0xD0)) - {0xC4, 0xC8, 0xCC}
START_OF_SCAN, END_OF_IMAGE, EXIF_SEGMENT = 0xDA, 0xD9, 0xE1
MOST_SEGMENTS = 64  # a JPEG with more segments than this before its frame header is not walked
MOST_ENTRIES = 512  # an IFD claiming more entries is damaged
# A thumbnail whose shape differs from the photo's by more than this has bars of its own (a 4:3 box
# around a 3:2 photo): they are cropped away, and one that would lose more than a third is not shown.
ASPECT_TOLERANCE = 0.02
LEAST_KEPT = 2 / 3
QUALITY = 85
_TYPE_SIZES = {3: (2, "H"), 4: (4, "I")}  # SHORT, LONG: the only types read here


def embedded_thumbnail(path, edge):
    """JPEG bytes of what the photo carries at small size, upright and within edge; None where it
    carries nothing usable. Raises nothing for a damaged file: the module's thumbnail decides."""
    try:
        if formats.is_raw(path):
            return _raw_preview(path, edge)
        if formats.is_heif(path):
            return _heif_thumbnail(path, edge)
        return _jpeg_thumbnail(path, edge)
    except Exception:
        return None


def _jpeg_thumbnail(path, edge):
    with open(path, "rb") as handle:
        exif, size = jpeg_parts(handle)
    if exif is None or size is None:
        return None
    found = exif_thumbnail(exif)
    if found is None:
        return None
    data, orientation = found
    with Image.open(io.BytesIO(data)) as small:
        if small.format != "JPEG":
            return None
        stored = small.size
        small.draft("RGB", (edge, edge))
        picture = small.convert("RGB") if small.mode not in ("RGB", "L") else small.copy()
    unbarred = without_bars(picture, size)
    if unbarred is None:
        return None
    return _upright_within(unbarred, orientation, edge, data if unbarred.size == stored else None)


def jpeg_parts(handle):
    """(the EXIF block's TIFF bytes or None, the stored (width, height) or None) of a JPEG file."""
    if handle.read(2) != b"\xff\xd8":
        return None, None
    exif = None
    for _ in range(MOST_SEGMENTS):
        marker = handle.read(2)
        while len(marker) == 2 and marker[0] == 0xFF and marker[1] == 0xFF:  # fill bytes
            marker = marker[1:] + handle.read(1)
        if len(marker) < 2 or marker[0] != 0xFF or marker[1] in (START_OF_SCAN, END_OF_IMAGE):
            return exif, None
        header = handle.read(2)
        if len(header) < 2:
            return exif, None
        length = struct.unpack(">H", header)[0] - 2
        if length < 0:
            return exif, None
        if marker[1] in FRAME_MARKERS:
            frame = handle.read(5)
            if len(frame) < 5:
                return exif, None
            height, width = struct.unpack(">HH", frame[1:5])
            return exif, (width, height) if width and height else None
        if marker[1] == EXIF_SEGMENT and exif is None:
            payload = handle.read(length)
            if payload.startswith(b"Exif\x00\x00"):
                exif = payload[6:]
        else:
            handle.seek(length, io.SEEK_CUR)
    return exif, None


def _entries(tiff, order, offset):
    """({tag: value} of the SHORT and LONG entries of one value, the next IFD's offset) of the IFD at
    offset; None where it does not fit in the block."""
    if offset < 8 or offset + 2 > len(tiff):
        return None
    count = struct.unpack_from(order + "H", tiff, offset)[0]
    end = offset + 2 + 12 * count
    if count > MOST_ENTRIES or end + 4 > len(tiff):
        return None
    values = {}
    for start in range(offset + 2, end, 12):
        tag, kind, number = struct.unpack_from(order + "HHI", tiff, start)
        if kind in _TYPE_SIZES and number == 1:
            values[tag] = struct.unpack_from(order + _TYPE_SIZES[kind][1], tiff, start + 8)[0]
    return values, struct.unpack_from(order + "I", tiff, end)[0]


def exif_thumbnail(tiff):
    """(the IFD1 thumbnail's JPEG bytes, the photo's orientation) from an EXIF block, or None."""
    order = {b"II": "<", b"MM": ">"}.get(tiff[:2])
    if order is None or len(tiff) < 8 or struct.unpack_from(order + "H", tiff, 2)[0] != 42:
        return None
    first = _entries(tiff, order, struct.unpack_from(order + "I", tiff, 4)[0])
    if first is None or not first[1]:
        return None
    primary, next_offset = first
    second = _entries(tiff, order, next_offset)
    if second is None:
        return None
    offset, length = second[0].get(THUMBNAIL_OFFSET), second[0].get(THUMBNAIL_LENGTH)
    if not offset or not length or offset + length > len(tiff):
        return None
    data = tiff[offset:offset + length]
    if not data.startswith(b"\xff\xd8"):
        return None
    orientation = primary.get(ORIENTATION, 1)
    return data, orientation if orientation in TURNS else 1


def without_bars(picture, size):
    """The thumbnail cut to the shape of the photo (stored size), centred: the bars a camera puts
    around a thumbnail of another shape go. None when that would cut away too much."""
    wanted = size[0] / size[1]
    have = picture.width / picture.height
    if abs(have - wanted) <= ASPECT_TOLERANCE * wanted:
        return picture
    if have > wanted:  # bars left and right
        width = max(1, round(picture.height * wanted))
        box = ((picture.width - width) // 2, 0, (picture.width - width) // 2 + width, picture.height)
    else:  # bars above and below
        height = max(1, round(picture.width / wanted))
        box = (0, (picture.height - height) // 2, picture.width, (picture.height - height) // 2 + height)
    kept = (box[2] - box[0]) * (box[3] - box[1]) / (picture.width * picture.height)
    return picture.crop(box) if kept >= LEAST_KEPT else None


def _upright_within(picture, orientation, edge, as_stored=None):
    """JPEG bytes of the picture turned upright and fitted within edge; `as_stored`, the bytes it
    was read from, when nothing had to change."""
    if orientation in TURNS:
        picture = picture.transpose(TURNS[orientation])
    elif max(picture.size) <= edge and as_stored is not None:
        return as_stored
    if max(picture.size) > edge:
        picture.thumbnail((edge, edge))
    out = io.BytesIO()
    picture.save(out, "JPEG", quality=QUALITY)
    return out.getvalue()


def _raw_preview(path, edge):
    preview, turn = formats.embedded_preview(path)
    if preview.format == "JPEG":
        preview.draft("RGB", (edge, edge))  # a full-size preview is decoded at an eighth
    picture = preview.convert("RGB")
    if turn is not None:
        picture = picture.transpose(turn)
    return _upright_within(picture, 1, edge)


def _heif_thumbnail(path, edge):
    import pillow_heif

    heif = pillow_heif.open_heif(path)
    primary = heif[heif.primary_index]
    if not primary.info.get("thumbnails"):
        return None
    picture = without_bars(primary.get_thumbnail(0).to_pillow().convert("RGB"), primary.size)
    return None if picture is None else _upright_within(picture, 1, edge)
