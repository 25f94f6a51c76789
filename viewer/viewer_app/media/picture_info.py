"""The information panel's record of a photo, read from the header its picture is decoded from.

It holds what the module's file_info gives, key for key and in the same text, but the module
decodes the whole picture again for it: read here, on the thread that decodes the picture, it
arrives with the picture, and the screen changes once per key.
"""

import os

EXIF_DIRECTORY = 0x8769
# (key, tag, in the Exif sub-directory) in the module's order.
EXIF_FIELDS = (("make", 271, False), ("model", 272, False), ("datetime", 306, False),
               ("exposure", 33434, True), ("iso", 34855, True), ("focal", 37386, True))


def header_info(path, source, upright_size):
    """file_info's record for path, from `source`, the picture opened from it (not yet closed)."""
    status = os.stat(path)
    primary = source.getexif()
    sub_directory = primary.get_ifd(EXIF_DIRECTORY)
    exif = {}
    for key, tag, in_sub_directory in EXIF_FIELDS:
        value = (sub_directory if in_sub_directory else primary).get(tag)
        if value is not None:
            exif[key] = str(value)
    return {"path": str(path), "name": os.path.basename(str(path)), "size": status.st_size,
            "mtime": int(status.st_mtime), "width": upright_size[0], "height": upright_size[1],
            "format": source.format, "exif": exif}
