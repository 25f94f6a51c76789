"""Sample files of the formats the viewer learns at start-up: a HEIC written by pillow-heif, DNGs that
LibRaw opens (a tiny CFA with DNG tags, written by Pillow's TIFF writer, with or without a preview),
and JPEGs carrying a wide-gamut ICC profile made here."""

import io
import struct

import numpy as np
from PIL import Image
from PIL.TiffImagePlugin import ImageFileDirectory_v2

# Adobe RGB (1998)-like primaries, adapted to D50 as ICC profiles hold them, and gamma 2.2.
WIDE_PRIMARIES = ((0.6097, 0.3111, 0.0195), (0.2053, 0.6257, 0.0609), (0.1492, 0.0632, 0.7446))
D50 = (0.9642, 1.0, 0.8249)


def _s15(value):
    return struct.pack(">i", round(value * 65536))


def wide_gamut_profile(description="Wide test RGB"):
    """An ICC v2 matrix/TRC RGB profile with wider primaries than sRGB."""
    text = description.encode() + b"\0"
    tags = {
        b"desc": b"desc\0\0\0\0" + struct.pack(">I", len(text)) + text + bytes(12 + 67),
        b"wtpt": b"XYZ \0\0\0\0" + b"".join(_s15(v) for v in D50),
        b"cprt": b"text\0\0\0\0" + b"none\0",
        b"rXYZ": b"XYZ \0\0\0\0" + b"".join(_s15(v) for v in WIDE_PRIMARIES[0]),
        b"gXYZ": b"XYZ \0\0\0\0" + b"".join(_s15(v) for v in WIDE_PRIMARIES[1]),
        b"bXYZ": b"XYZ \0\0\0\0" + b"".join(_s15(v) for v in WIDE_PRIMARIES[2]),
    }
    curve = b"curv\0\0\0\0" + struct.pack(">IH", 1, 563) + b"\0\0"  # gamma 563/256, padded to 4
    for name in (b"rTRC", b"gTRC", b"bTRC"):
        tags[name] = curve
    table_size = 4 + 12 * len(tags)
    offset = 128 + table_size
    table, body = [struct.pack(">I", len(tags))], b""
    for name, data in tags.items():
        data += bytes(-len(data) % 4)
        table.append(name + struct.pack(">II", offset + len(body), len(data)))
        body += data
    size = 128 + table_size + len(body)
    header = (struct.pack(">I", size) + b"none" + bytes([2, 0x10, 0, 0]) + b"mntrRGB XYZ " + bytes(12)
              + b"acsp" + bytes(24) + struct.pack(">I", 0)  # platform .. attributes, perceptual intent
              + b"".join(_s15(v) for v in D50) + bytes(4 + 16 + 28))  # illuminant, creator, id, reserved
    assert len(header) == 128
    return header + b"".join(table) + body


def wide_gamut_jpeg(path, colour=(60, 180, 60), size=(600, 400), icc=None):
    """A flat JPEG whose pixel values are `colour` in the wide-gamut profile (or the `icc` given)."""
    Image.new("RGB", size, colour).save(path, quality=95, icc_profile=wide_gamut_profile() if icc is None else icc)


def heic(path, colour=(200, 40, 40), size=(320, 240)):
    """A HEIC written by pillow-heif: `colour` with a blue top-left quarter, so that a turn shows."""
    import pillow_heif

    picture = Image.new("RGB", size, colour)
    picture.paste((30, 30, 220), (0, 0, size[0] // 2, size[1] // 2))
    pillow_heif.from_pillow(picture).save(str(path), quality=90)


def _patched(data, number, values):
    """A little-endian TIFF with single SHORT/LONG values of IFD `number` set."""
    data = bytearray(data)
    offset = struct.unpack_from("<I", data, 4)[0]
    for _ in range(number):
        count = struct.unpack_from("<H", data, offset)[0]
        offset = struct.unpack_from("<I", data, offset + 2 + 12 * count)[0]
    for entry in range(struct.unpack_from("<H", data, offset)[0]):
        at = offset + 2 + 12 * entry
        tag, kind, count = struct.unpack_from("<HHI", data, at)
        if tag in values:
            assert count == 1, tag
            struct.pack_into("<H" if kind == 3 else "<I", data, at + 8, values[tag])
    return bytes(data)


def dng(path, flip=1, preview="jpeg", preview_size=(320, 240), picture=None):
    """A DNG LibRaw reads: a 64 × 48 CFA in IFD 0 with the RAW's orientation `flip` (EXIF values),
    and in IFD 1 a preview stored the way the camera sees it (wide, blue top-left quarter, or the
    RGB `picture` given): a JPEG (`preview="jpeg"`), plain RGB samples ("rgb"), or none (None)."""
    width, height = 64, 48
    cfa = Image.fromarray((np.arange(width * height, dtype=np.uint16).reshape(height, width) % 4000) + 100)
    tags = ImageFileDirectory_v2()
    tags[254], tags[262], tags[274] = 0, 32803, flip
    tags[271], tags[272] = "Tovrel", "Raw One"
    tags[33421] = (2, 2)
    tags[33422] = bytes([0, 1, 1, 2])
    tags.tagtype[33422] = 1
    tags[50706] = bytes([1, 4, 0, 0])
    tags.tagtype[50706] = 1
    tags[50708], tags[50717] = "Tovrel Raw One", 4095
    out = io.BytesIO()
    if preview is None:
        cfa.save(out, format="TIFF", tiffinfo=tags)
        write_bytes(path, out.getvalue())
        return
    if picture is None:
        shown = Image.new("RGB", preview_size, (200, 40, 40))
        shown.paste((30, 30, 220), (0, 0, preview_size[0] // 2, preview_size[1] // 2))
    else:
        shown = picture
    preview_tags = ImageFileDirectory_v2()
    preview_tags[254] = 1
    shown.encoderinfo = {"tiffinfo": preview_tags}
    cfa.save(out, format="TIFF", tiffinfo=tags, save_all=True, append_images=[shown])
    # Older Pillow writes the appended frame with the first frame's tags: mark it as the RGB preview.
    data = _patched(out.getvalue(), 1, {254: 1, 262: 2})
    if preview == "jpeg":
        # Pillow writes JPEG strips without their tables; a camera's preview is a whole JPEG.
        encoded = io.BytesIO()
        shown.save(encoded, "JPEG", quality=95)
        data = _patched(data, 1, {259: 7, 273: len(data), 279: len(encoded.getvalue())}) + encoded.getvalue()
    write_bytes(path, data)


def write_bytes(path, data):
    with open(path, "wb") as file:
        file.write(data)
