"""Ratings, colour labels, picks, rejects and keywords, read and written as XMP where the common
photo tools look for them.

What is written: xmp:Rating (0 to 5; -1 for a reject, as the raw converters write it), xmp:Label
(the label's name, "Red"), dc:subject (a bag of keywords), and for a pick, which XMP has no common
property for, tovrel:Pick="True" in the viewer's own namespace. A rating is always written, 0
included, so that a photo rated down to nothing no longer shows the stars its camera wrote; the
others are removed when empty.

Where it is written:
- A RAW file is never written: its marks go to an XMP sidecar named as the raw converters name
  theirs, the photo's name with its suffix replaced by ".xmp" (IMG_0001.CR2 → IMG_0001.xmp).
  A sidecar named after the whole name (IMG_0001.CR2.xmp), as other converters keep it, is read
  and written where it is the only one there. Two RAWs of one stem share that sidecar: the
  convention allows no better.
- A JPEG is written in the file itself or in a sidecar named after its whole name
  (IMG_0001.JPG.xmp, never one a RAW of its stem would read), as the caller chooses; a sidecar
  already there is always the one written, so that a photo's marks live in one place. The rewrite
  keeps the picture byte for byte (every byte from the first start of scan to the end, and the
  distance a multi-picture index counts to its second picture); a JPEG for which exiv2 would not,
  and any other file (HEIC, PNG, TIFF...), gets a sidecar.

What is read: the sidecar's XMP where there is a sidecar, then the file's own XMP, then EXIF's
Rating (cameras and phones write it), property by property.

Each write is whole or absent (metadata.rewrite, metadata.create_beside): nothing is renamed
over a file until its new version is complete, and a new sidecar never replaces a file.
"""

import os
import threading
from dataclasses import dataclass

from ..files.undo import version_of
from ..model.marks import PICK, REJECT, Marks
from ..model.pairs import PairRule
from . import jpeg_segments, metadata
from .folder_reading import FolderReader
from .formats import HEIF_SUFFIXES, RAW_SUFFIXES, is_raw
from .forms import JPEG_SUFFIXES
from .lazy import exiv2

PAIR_RULE = PairRule(RAW_SUFFIXES, frozenset(JPEG_SUFFIXES) | HEIF_SUFFIXES)
SIDECAR_SUFFIX = ".xmp"
RATING, LABEL, SUBJECT = "Xmp.xmp.Rating", "Xmp.xmp.Label", "Xmp.dc.subject"
VIEWER_NAMESPACE, VIEWER_PREFIX = "http://ns.tovrel.org/viewer/1.0/", "tovrel"
PICKED = f"Xmp.{VIEWER_PREFIX}.Pick"
EXIF_RATING, EXIF_RATING_PERCENT = "Exif.Image.Rating", "Exif.Image.RatingPercent"
REJECTED_RATING = -1
# Stars as a percentage, as the desktop writes RatingPercent beside Rating.
RATING_PERCENT = {0: 0, 1: 1, 2: 25, 3: 50, 4: 75, 5: 99}
MPF_HEADER = b"MPF\x00"
APP2 = 0xE2

_namespace_lock = threading.Lock()
_namespace_registered = False


class PictureNotKept(ValueError):
    """exiv2's rewrite of this JPEG would move or change its picture: a sidecar is written instead."""


@dataclass(frozen=True)
class MarksWritten:
    """What one write did: for its undo, and for the grid."""

    photo: str
    target: str  # the file written: the photo itself or its sidecar
    before: Marks
    after: Marks
    created: bool  # the sidecar did not exist before
    version: tuple  # undo.version_of(target) once written


def _register_namespace():
    global _namespace_registered
    with _namespace_lock:
        if not _namespace_registered:
            exiv2.XmpProperties.registerNs(VIEWER_NAMESPACE, VIEWER_PREFIX)
            _namespace_registered = True


# ---- where -----------------------------------------------------------------------------------------

def sidecar_names(path):
    """The sidecars the photo's marks may be in, in the order they are looked for."""
    path = os.fspath(path)
    whole = path + SIDECAR_SUFFIX
    if is_raw(path):
        stem = os.path.splitext(path)[0]
        return [stem + SIDECAR_SUFFIX, stem + SIDECAR_SUFFIX.upper(), whole, path + SIDECAR_SUFFIX.upper()]
    return [whole, path + SIDECAR_SUFFIX.upper()]


def sidecar_of(path):
    """The photo's sidecar on disk, or None."""
    return next((name for name in sidecar_names(path) if os.path.isfile(name)), None)


def with_sidecars(paths):
    """paths, each followed by its sidecar where it has one: what a move, copy or trash takes, so
    that a photo's marks go with it."""
    found, seen = [], set()
    for path in paths:
        for name in (path, sidecar_of(path)):
            if name is not None and name not in seen:
                seen.add(name)
                found.append(name)
    return found


def sidecar_after_rename(path, new_path):
    """(the photo's sidecar, the name it takes when the photo is renamed to new_path), or None when
    it has none: a rename takes the sidecar along, or the photo would lose its marks. The sidecar
    keeps its form (the stem's or the whole name's) and the letter case of its suffix."""
    sidecar = sidecar_of(path)
    if sidecar is None:
        return None
    path, new_path = os.fspath(path), os.fspath(new_path)
    base, suffix = sidecar[:-len(SIDECAR_SUFFIX)], sidecar[-len(SIDECAR_SUFFIX):]
    named = new_path if base == path else os.path.splitext(new_path)[0]
    return sidecar, named + suffix


def can_hold_marks(path):
    """A file whose own metadata the viewer writes marks into: a JPEG, by name and by its bytes."""
    return metadata.is_jpeg(path)


def target_of(path, in_file):
    """Where a write of the photo's marks goes: its sidecar where it has one, else the photo when
    in_file and it can hold them, else the sidecar the convention names."""
    existing = sidecar_of(path)
    if existing is not None:
        return existing
    if in_file and can_hold_marks(path):
        return os.fspath(path)
    return sidecar_names(path)[0]


# ---- reading ---------------------------------------------------------------------------------------

def _datum(data, key_type, key):
    found = data.findKey(key_type(key))
    return None if found == data.end() else found


def _fields(image):
    """The marks' properties an exiv2 image holds: {"rating": int, "label": str, "pick": bool,
    "keywords": tuple}, each only where present; XMP's rating before EXIF's."""
    xmp, exif, fields = image.xmpData(), image.exifData(), {}
    for datum in (_datum(xmp, exiv2.XmpKey, RATING), _datum(exif, exiv2.ExifKey, EXIF_RATING)):
        if datum is not None and "rating" not in fields:
            try:
                fields["rating"] = int(round(float(datum.toString())))
            except (ValueError, OverflowError):
                pass  # a rating no tool could mean: as if there were none
    label = _datum(xmp, exiv2.XmpKey, LABEL)
    if label is not None:
        fields["label"] = label.toString().strip()
    pick = _datum(xmp, exiv2.XmpKey, PICKED)
    if pick is not None:
        fields["pick"] = pick.toString().strip().lower() == "true"
    subject = _datum(xmp, exiv2.XmpKey, SUBJECT)
    if subject is not None:
        fields["keywords"] = tuple(subject.toString(number) for number in range(subject.count()))
    return fields


def _marks(fields):
    rating = fields.get("rating", 0)
    flag = REJECT if rating < 0 else PICK if fields.get("pick") else ""
    return Marks(0 if flag == REJECT else min(max(rating, 0), 5), fields.get("label", ""), flag,
                 Marks().with_keywords(fields.get("keywords", ())).keywords)


def _read_fields(source):
    image = exiv2.ImageFactory.open(source)
    image.readMetadata()
    return _fields(image)


def read_marks(path):
    """The photo's marks: its sidecar's, then its own XMP's, then its EXIF rating, property by
    property; an unreadable file or sidecar reads as no marks there. Loads exiv2."""
    _register_namespace()
    fields = {}
    for source in (sidecar_of(path), os.fspath(path)):
        if source is None:
            continue
        try:
            found = _read_fields(source)
        except Exception:  # exiv2 cannot read it: it holds no marks the viewer can show
            continue
        for name, value in found.items():
            fields.setdefault(name, value)
    return _marks(fields)


class MarksReader(FolderReader):
    """Reads the marks of a folder's photos off the event loop: paths in, ("marks", ticket,
    {path: Marks}, done) out, the photos on screen first and then in pieces; a photo is read again
    once it or its sidecar changed."""

    tag = "marks"
    # A 10,000-photo folder takes seconds to read: its marks come in pieces, each a redraw of the
    # cells' marks (and a sort of the grid under a filter), few enough not to be felt.
    piece_s = 0.5

    def version_of(self, path):
        try:
            photo = os.stat(path)
        except OSError:
            return None
        sidecar = sidecar_of(path)
        try:
            side = (sidecar, os.stat(sidecar).st_mtime_ns) if sidecar else None
        except OSError:
            return None
        return path, photo.st_mtime_ns, photo.st_size, side

    def value_of(self, path):
        return read_marks(path)


# ---- writing ---------------------------------------------------------------------------------------

def _set(image, marks, in_photo):
    xmp = image.xmpData()
    for key in (LABEL, PICKED, SUBJECT):
        found = xmp.findKey(exiv2.XmpKey(key))
        if found != xmp.end():
            xmp.erase(found)
    xmp[RATING] = str(REJECTED_RATING if marks.flag == REJECT else marks.rating)
    if marks.label:
        xmp[LABEL] = marks.label
    if marks.flag == PICK:
        xmp[PICKED] = "True"
    if marks.keywords:
        bag = exiv2.Value.create(exiv2.TypeId.xmpBag)
        for word in marks.keywords:
            bag.read(word)
        xmp[SUBJECT] = bag
    if not in_photo:
        # exiv2 reads a sidecar's XMP into EXIF and IPTC too (dc:subject as IPTC Keywords), and
        # writes those back into the XMP: cleared, the XMP as set here is what is written.
        image.clearExifData()
        image.clearIptcData()
    else:
        # A camera's EXIF rating is brought in line where there is one, so no reader sees two.
        exif = image.exifData()
        if exif.findKey(exiv2.ExifKey(EXIF_RATING)) != exif.end():
            exif[EXIF_RATING] = exiv2.UShortValue(marks.rating)
        if exif.findKey(exiv2.ExifKey(EXIF_RATING_PERCENT)) != exif.end():
            exif[EXIF_RATING_PERCENT] = exiv2.UShortValue(RATING_PERCENT[marks.rating])


def picture_kept(before, after):
    """Raises PictureNotKept unless after keeps before's picture: every byte from its first start
    of scan on, and the distance from a multi-picture index to that picture (its offsets count
    from there)."""
    try:
        old, new = jpeg_segments.segments(before), jpeg_segments.segments(after)
    except jpeg_segments.Unreadable as error:
        raise PictureNotKept(str(error)) from error
    if before[old[-1].start:] != after[new[-1].start:]:
        raise PictureNotKept("the picture data would change")

    def index_distance(data, found):
        indexes = [segment.start for segment in found
                   if segment.marker == APP2 and data[segment.payload:segment.payload + 4] == MPF_HEADER]
        return [found[-1].start - start for start in indexes]

    if index_distance(before, old) != index_distance(after, new):
        raise PictureNotKept("the multi-picture index would no longer find its pictures")


def write_marks(library, path, change, in_file=True):
    """Gives the photo the marks change(its marks now) returns; returns MarksWritten.

    Whole or absent; the photo's picture is never touched. Raises what the write raised (OSError,
    metadata.MetadataRefused, metadata.ChangedMeanwhile, FileExistsError for a sidecar's name
    taken meanwhile), having changed nothing.
    """
    _register_namespace()
    path = os.fspath(path)
    before = read_marks(path)
    after = change(before)
    target = target_of(path, in_file)
    created = not os.path.lexists(target)
    if target == path:
        try:
            metadata.rewrite(path, lambda image: _set(image, after, True), check=picture_kept)
        except PictureNotKept:
            target = sidecar_names(path)[0]
            created = True
    if target != path:
        _write_sidecar(library, path, target, after, created)
    return MarksWritten(path, target, before, after, created, version_of(target))


def _write_sidecar(library, photo, sidecar, marks, new):
    if not new:
        metadata.rewrite(sidecar, lambda image: _set(image, marks, False))
        return
    image = exiv2.ImageFactory.create(exiv2.ImageType.xmp)
    data = metadata.written_bytes(image, lambda image: _set(image, marks, False))
    metadata.create_beside(library, sidecar, data, os.stat(photo))
