"""When each photo was taken, read off the event loop for the "taken" order.

The date comes from EXIF's DateTimeOriginal through exiv2; then from Pillow's own EXIF reader (a
HEIC through pillow-heif, a PNG's eXIf, a WebP: files exiv2 may find no EXIF in); then from XMP
(photoshop:DateCreated, exif:DateTimeOriginal, xmp:CreateDate); each with its sub-seconds and its
offset from UTC where the file has them. Only a photo with none of them sorts by its file time.
Dates are kept by (path, mtime_ns, size), so a folder listed again reads only the files that changed.
"""

import datetime
import os
import re

from PIL import Image

from .folder_reading import FolderReader
from .lazy import exiv2

# In the EXIF sub-IFD where it belongs; some writers put it in the first IFD.
DATE_TAKEN_KEYS = ("Exif.Photo.DateTimeOriginal", "Exif.Image.DateTimeOriginal")
SUB_SECONDS_KEY, OFFSET_KEY = "Exif.Photo.SubSecTimeOriginal", "Exif.Photo.OffsetTimeOriginal"
EXIF_IFD, DATE_TIME_ORIGINAL, OFFSET_TIME_ORIGINAL, SUB_SEC_TIME_ORIGINAL = 0x8769, 36867, 36881, 37521
# In the order they are trusted: the first one the packet holds is the date. By namespace, as a
# packet may bind any prefix to it (older ones write "xap:" for xmp:).
XMP_DATES = (("http://ns.adobe.com/photoshop/1.0/", "DateCreated"),
             ("http://ns.adobe.com/exif/1.0/", "DateTimeOriginal"),
             ("http://ns.adobe.com/xap/1.0/", "CreateDate"))
XMP_PREFIX = r"""xmlns:([\w.-]+)\s*=\s*["']{uri}["']"""
XMP_DATE = r"""\b{name}\s*=\s*["']([^"']+)["']|<{name}>\s*([^<]+?)\s*<"""
ISO_DATE = re.compile(r"(\d{4})-(\d\d)-(\d\d)(?:[T ](\d\d):(\d\d)(?::(\d\d)(?:[.,](\d+))?)?)?"
                      r"\s*(?:GMT|UTC)?(Z|[+-]\d\d:?\d\d)?$")
OFFSET = re.compile(r"([+-])(\d\d):?(\d\d)$")


def _zone(text):
    """The offset EXIF's OffsetTime or XMP's date gives ("+02:00", "Z"), or None: local time."""
    text = str(text or "").strip().rstrip("\x00")
    if text == "Z":
        return datetime.timezone.utc
    match = OFFSET.match(text)
    if not match:
        return None
    sign, hours, minutes = match.groups()
    delta = datetime.timedelta(hours=int(hours), minutes=int(minutes))
    return datetime.timezone(-delta if sign == "-" else delta)


def _seconds(moment, fraction="", zone=None):
    """Seconds since the epoch; a moment without an offset is local time, as the file times are."""
    digits = "".join(ch for ch in str(fraction or "") if ch.isdigit())
    if zone is not None:
        moment = moment.replace(tzinfo=zone)
    return moment.timestamp() + (int(digits) / 10 ** len(digits) if digits else 0.0)


def parse_exif_date(text, sub_seconds="", offset=""):
    """Seconds since the epoch for EXIF's "YYYY:MM:DD HH:MM:SS", or None ("0000:00:00 ...")."""
    if not text:
        return None
    try:
        moment = datetime.datetime.strptime(str(text).strip().rstrip("\x00")[:19], "%Y:%m:%d %H:%M:%S")
        return _seconds(moment, sub_seconds, _zone(offset))
    except (ValueError, OverflowError, OSError):
        return None


def parse_xmp_date(text):
    """Seconds since the epoch for an XMP (ISO 8601) date, which may stop at the day; or None."""
    match = ISO_DATE.match(str(text).strip())
    if not match:
        return None
    year, month, day, hour, minute, second, fraction, zone = match.groups()
    try:
        moment = datetime.datetime(int(year), int(month), int(day), int(hour or 0), int(minute or 0),
                                   int(second or 0))
        return _seconds(moment, fraction, _zone(zone))
    except (ValueError, OverflowError, OSError):
        return None


def xmp_date(packet):
    """The date taken an XMP packet (text or bytes) holds, in seconds, or None."""
    if isinstance(packet, (bytes, bytearray)):
        packet = packet.decode("utf-8", "replace")
    packet = packet or ""
    for uri, local in XMP_DATES:
        for prefix in set(re.findall(XMP_PREFIX.format(uri=re.escape(uri)), packet)):
            match = re.search(XMP_DATE.format(name=re.escape(f"{prefix}:{local}")), packet)
            if match:
                return parse_xmp_date(match.group(1) if match.group(1) is not None else match.group(2))
    return None


def _with_exiv2(path):
    image = exiv2.ImageFactory.open(path)
    image.readMetadata()
    data = image.exifData()

    def text(key):
        found = data.findKey(exiv2.ExifKey(key))
        return found.toString() if found != data.end() else ""

    for key in DATE_TAKEN_KEYS:
        if text(key):
            return parse_exif_date(text(key), text(SUB_SECONDS_KEY), text(OFFSET_KEY))
    return xmp_date(image.xmpPacket()) if image.xmpData().count() else None


def _with_pillow(path):
    with Image.open(path) as picture:
        exif = picture.getexif()
        details = exif.get_ifd(EXIF_IFD)
        text = details.get(DATE_TIME_ORIGINAL) or exif.get(DATE_TIME_ORIGINAL)
        if text:
            return parse_exif_date(text, details.get(SUB_SEC_TIME_ORIGINAL), details.get(OFFSET_TIME_ORIGINAL))
        return xmp_date(picture.info.get("xmp") or picture.info.get("XML:com.adobe.xmp") or "")


def read_date_taken(path):
    """The photo's date taken in seconds since the epoch, or None when it has none or cannot be read."""
    for reader in (_with_exiv2, _with_pillow):
        try:
            found = reader(path)
        except Exception:  # an unreadable header: the next reader, then no date
            continue
        if found is not None:
            return found
    return None


class DateReader(FolderReader):
    """Reads dates taken for one folder at a time: rows as listed in, ("dates", ticket,
    {(path, mtime, size): seconds or None}) out."""

    tag = "dates"

    def key_of(self, row):
        return row["path"], row["mtime"], row["size"]

    def version_of(self, row):
        try:
            status = os.stat(row["path"])
        except OSError:
            return None
        return row["path"], status.st_mtime_ns, status.st_size

    def value_of(self, row):
        return read_date_taken(row["path"])
