"""When each photo was taken (EXIF DateTimeOriginal), read off the event loop for the "taken" order.

Headers are read by exiv2 (Pillow when exiv2 cannot open the file) on one worker thread and kept by
(path, mtime_ns, size), so a folder listed again reads only the files that changed.
"""

import datetime
import os
import threading

from PIL import Image

from .jobs import LatestRequest
from .lazy import exiv2

# In the EXIF sub-IFD where it belongs; some writers put it in the first IFD.
DATE_TAKEN_KEYS = ("Exif.Photo.DateTimeOriginal", "Exif.Image.DateTimeOriginal")
EXIF_IFD, DATE_TIME_ORIGINAL = 0x8769, 36867


def parse_exif_date(text):
    """Seconds since the epoch for EXIF's "YYYY:MM:DD HH:MM:SS" in local time, or None ("0000:00:00 ...")."""
    if not text:
        return None
    try:
        moment = datetime.datetime.strptime(str(text).strip().rstrip("\x00")[:19], "%Y:%m:%d %H:%M:%S")
        return moment.timestamp()  # local time, as the file times it is sorted among
    except (ValueError, OverflowError, OSError):
        return None


def _with_exiv2(path):
    image = exiv2.ImageFactory.open(path)
    image.readMetadata()
    data = image.exifData()
    for key in DATE_TAKEN_KEYS:
        found = data.findKey(exiv2.ExifKey(key))
        if found != data.end():
            return found.toString()
    return None


def _with_pillow(path):
    with Image.open(path) as picture:
        exif = picture.getexif()
        return exif.get_ifd(EXIF_IFD).get(DATE_TIME_ORIGINAL) or exif.get(DATE_TIME_ORIGINAL)


def read_date_taken(path):
    """The photo's DateTimeOriginal in seconds since the epoch, or None when it has none or cannot be read."""
    for reader in (_with_exiv2, _with_pillow):
        try:
            return parse_exif_date(reader(path))
        except Exception:  # an unreadable header: the next reader, then no date
            continue
    return None


class DateReader:
    """Reads dates taken for one folder at a time; a newer request replaces what is left of the old one.

    Posts ("dates", ticket, {(path, mtime, size): seconds or None}) once a request is read.
    """

    def __init__(self, results):
        self._results = results
        self._wanted = LatestRequest()  # (ticket, rows)
        self._known = {}  # (path, mtime_ns, size) -> seconds or None
        threading.Thread(target=self._work, name="dates-taken", daemon=True).start()

    def read(self, ticket, rows):
        self._wanted.put((ticket, list(rows)))

    def _replaced(self, ticket):
        waiting = self._wanted.peek()
        return waiting is not None and waiting[0] != ticket

    def _work(self):
        while True:
            ticket, rows = self._wanted.take()
            dates = {}
            for row in rows:
                if self._replaced(ticket):
                    break
                dates[(row["path"], row["mtime"], row["size"])] = self._date_of(row["path"])
            else:
                self._results.put(("dates", ticket, dates))

    def _date_of(self, path):
        try:
            status = os.stat(path)
        except OSError:
            return None
        key = (path, status.st_mtime_ns, status.st_size)
        if key not in self._known:
            self._known[key] = read_date_taken(path)
        return self._known[key]
