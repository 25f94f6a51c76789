"""EXIF, XMP, IPTC and colour profiles through the exiv2 bindings, and the whole-or-absent rewrite.

exiv2 works on the file's bytes in memory and never touches the disk itself: the result goes to a
hidden temporary beside the photo, named and locked as copying.py names and locks its own (so the
module's sweep removes one a kill left behind), flushed, given the photo's mode bits, then renamed
over the photo. Until that rename the photo is as it was; after it, it is whole.
"""

import os
from pathlib import Path

from PIL import Image

from ..files import naming
from ..files.copying import _flush_folder, give_name, keep_mode, write_all, write_temporary
from ..files.outcomes import MetadataNotCopied
from .forms import JPEG_SUFFIXES
from .lazy import exiv2

ORIENTATION = "Exif.Image.Orientation"
XMP_ORIENTATION = "Xmp.tiff.Orientation"
# Output suffixes exiv2 writes metadata into; other outputs are left as the module wrote them.
WRITABLE_SUFFIXES = {".jpg", ".jpeg", ".jpe", ".jfif", ".png", ".webp", ".tif", ".tiff"}
# Tags that describe the pixels, set to the output's size.
WIDTH_KEYS = ("Exif.Photo.PixelXDimension", "Xmp.exif.PixelXDimension")
HEIGHT_KEYS = ("Exif.Photo.PixelYDimension", "Xmp.exif.PixelYDimension")
# The stored picture's own layout in a JPEG's IFD0: meaningless for another file, and exiv2 keeps
# the image's own structure tags of a TIFF itself.
LAYOUT_KEYS = ("Exif.Image.ImageWidth", "Exif.Image.ImageLength")
# What "Remove location" takes out of XMP besides exif:GPS*: the IPTC Extension's places, and any
# namespace's coordinates (drones write their own, as GpsLatitude, AbsoluteAltitude, ...).
XMP_PLACES = ("LocationCreated", "LocationShown")
XMP_COORDINATE_WORDS = ("latitude", "longitude", "altitude")

# Orientation n as (mirrored left to right first, then quarter turns clockwise) shows the stored
# picture upright; a turn of the shown picture only adds quarter turns.
ORIENTATION_STEPS = {1: (False, 0), 2: (True, 0), 3: (False, 2), 4: (True, 2),
                     5: (True, 3), 6: (False, 1), 7: (True, 1), 8: (False, 3)}
STEPS_ORIENTATION = {steps: orientation for orientation, steps in ORIENTATION_STEPS.items()}


class ChangedMeanwhile(Exception):
    """The photo changed while its new version was written: it is left as the other program left it."""

    reason_text = "it changed while it was rewritten"


class MetadataRefused(ValueError):
    """exiv2 could not read or write the file's metadata."""

    def __init__(self, error):
        super().__init__(str(error))
        self.reason_text = f"its metadata could not be read or written ({error})"


def turned_orientation(orientation, quarter_turns):
    """The orientation tag that shows the picture turned clockwise by quarter_turns more."""
    mirrored, turns = ORIENTATION_STEPS.get(orientation, (False, 0))  # 0 or nonsense: shown as stored
    return STEPS_ORIENTATION[(mirrored, (turns + quarter_turns) % 4)]


def _open(data):
    try:
        image = exiv2.ImageFactory.open(data)
        image.readMetadata()
    except exiv2.Exiv2Error as error:
        raise MetadataRefused(error) from error
    return image


def orientation_of(image):
    """The orientation of an opened exiv2 image: EXIF's, else XMP's (as Pillow reads it), else 1."""
    exif, xmp = image.exifData(), image.xmpData()
    found = exif.findKey(exiv2.ExifKey(ORIENTATION))
    if found == exif.end():
        found = xmp.findKey(exiv2.XmpKey(XMP_ORIENTATION))
        if found == xmp.end():
            return 1
    try:
        return int(found.toInt64())
    except (ValueError, OverflowError):
        return 1


def read_orientation(path):
    with open(path, "rb") as reading:
        return orientation_of(_open(reading.read()))


def _identity(status):
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns


def _write_temporary(folder, data, status):
    def fill(descriptor):
        write_all(descriptor, data)
        keep_mode(descriptor, status)
        try:
            os.fchown(descriptor, status.st_uid, status.st_gid)
        except OSError:
            pass  # only root may give a file away; a photo of one's own stays one's own
        os.fsync(descriptor)

    return write_temporary(folder, fill)


def rewrite(path, change, check=None):
    """Rewrites path's metadata through change(exiv2 image), whole or not at all; returns path.

    check(bytes before, bytes after), where given, may refuse the result by raising before anything
    is written. The photo keeps its name, mode bits and owner; anything that fails leaves it
    untouched and no temporary behind, and is raised.
    """
    def rewritten(data):
        image = _open(data)
        written = written_bytes(image, change)
        if check is not None:
            check(data, written)
        return written

    return replace_contents(path, rewritten)


def written_bytes(image, change):
    """The bytes of an exiv2 image (of a file, or created in memory) once change(image) is written."""
    try:
        change(image)
        image.writeMetadata()
    except exiv2.Exiv2Error as error:
        raise MetadataRefused(error) from error
    written = image.io().data()
    try:
        return bytes(written)
    finally:
        written.release()


def create_beside(library, target, data, like):
    """A new file target holding data, with the mode bits and owner of the file whose status is
    `like`: whole under its name or absent; a name taken meanwhile is never replaced
    (FileExistsError)."""
    temporary, identity = _write_temporary(os.path.dirname(target), data, like)
    return give_name(library, temporary, identity, target)


def replace_contents(path, transform):
    """Gives path the bytes transform(its bytes) returns, whole or not at all; returns path.

    As rewrite: name, mode bits and owner kept; a photo that changed meanwhile is left as it is.
    """
    real = os.path.realpath(path)  # a link keeps pointing at the photo, now rewritten
    folder = os.path.dirname(real)
    with open(real, "rb") as reading:
        status = os.fstat(reading.fileno())
        data = reading.read()
    written = transform(data)
    temporary, identity = _write_temporary(folder, written, status)
    try:
        if _identity(os.stat(real)) != _identity(status):
            raise ChangedMeanwhile(path)
        naming.rename(lambda: os.replace(temporary, real), temporary, real, identity, replacing=True)
    except naming.OnlyCopyLeft:
        raise  # the temporary is the photo now: kept, and named by the error
    except BaseException:
        naming.remove_own(temporary, identity)
        raise
    _flush_folder(folder)
    _mark_changed(real, status)
    return path


def _mark_changed(path, before):
    """A turn keeps the file's size; where the clock is coarse (FAT keeps 2 s) a second write
    within one tick would keep the old time too, and the cached thumbnail with it."""
    try:
        now = os.stat(path)
        if now.st_mtime_ns <= before.st_mtime_ns:
            os.utime(path, ns=(now.st_atime_ns, before.st_mtime_ns + 2_000_000_000))
    except OSError:
        pass  # the photo is written; only its thumbnail may lag


def can_write(path):
    return Path(path).suffix.lower() in WRITABLE_SUFFIXES


def is_jpeg(path):
    """A JPEG by name and by its first bytes: what a lossless turn can take."""
    if Path(path).suffix.lower() not in JPEG_SUFFIXES:
        return False
    try:
        with open(path, "rb") as reading:
            return reading.read(3) == b"\xff\xd8\xff"
    except OSError:
        return False


class Snapshot:
    """A photo's EXIF, XMP, IPTC and ICC profile, read before an edit may replace the photo."""

    def __init__(self, path):
        with open(path, "rb") as reading:
            self._image = _open(reading.read())  # holds the data that exifData() and the others refer to

    @property
    def empty(self):
        image = self._image
        return not (image.exifData().count() or image.xmpData().count() or image.iptcData().count()
                    or image.iccProfileDefined())

    def apply(self, target, size, remove_gps=False):
        """Gives the output its source's metadata, fitted to the upright pixels the module wrote."""
        source = self._image

        def change(image):
            image.setExifData(source.exifData())
            image.setXmpData(source.xmpData())
            image.setIptcData(source.iptcData())
            if source.iccProfileDefined():
                image.setIccProfile(source.iccProfile())
            _fit(image, size, remove_gps)

        return rewrite(target, change)


def _drop(data, key_type, wanted):
    keys = [datum.key() for datum in data if wanted(datum.key())]
    for key in keys:
        found = data.findKey(key_type(key))
        if found != data.end():
            data.erase(found)


def _fit(image, size, remove_gps):
    exif, xmp = image.exifData(), image.xmpData()
    exiv2.ExifThumb(exif).erase()  # the embedded preview shows the picture before the edit
    _drop(exif, exiv2.ExifKey, lambda key: key in LAYOUT_KEYS)
    if exif.count():
        exif[ORIENTATION] = exiv2.UShortValue(1)
    if xmp.findKey(exiv2.XmpKey(XMP_ORIENTATION)) != xmp.end():
        xmp[XMP_ORIENTATION] = "1"
    width, height = size
    for keys, value in ((WIDTH_KEYS, width), (HEIGHT_KEYS, height)):
        exif_key, xmp_key = keys
        if exif.findKey(exiv2.ExifKey(exif_key)) != exif.end():
            exif[exif_key] = exiv2.ULongValue(value)
        if xmp.findKey(exiv2.XmpKey(xmp_key)) != xmp.end():
            xmp[xmp_key] = str(value)
    if remove_gps:
        _drop(exif, exiv2.ExifKey, holds_location_exif)
        _drop(xmp, exiv2.XmpKey, holds_location_xmp)


def holds_location_exif(key):
    return key.startswith("Exif.GPSInfo.") or key == "Exif.Image.GPSTag"


def holds_location_xmp(key):
    """An XMP property (exiv2's "Xmp.prefix.Name", with [n]/field for the parts of a structure)
    that holds where the photo was taken: any coordinate in any namespace, drones' included, and
    the IPTC Extension's places."""
    name = key.split("/")[0].split("[")[0]
    _, prefix, local = (name.split(".", 2) + ["", ""])[:3]
    if prefix == "exif" and local.startswith("GPS"):
        return True
    if prefix == "iptcExt" and local in XMP_PLACES:
        return True
    return any(word in key.lower() for word in XMP_COORDINATE_WORDS)


def keep_metadata_step(write, remove_gps):
    """Wraps a batch step that writes one output per source so that each output gets its source's
    metadata; an output keeps what the module wrote when that fails (MetadataNotCopied)."""
    def step(path):
        snapshot, problem = None, None
        try:
            snapshot = Snapshot(path)  # before the write: an output in place replaces its source
        except (MetadataRefused, OSError) as error:
            problem = error
        written = write(path)
        for output in written:
            if not can_write(output) or (snapshot is not None and snapshot.empty):
                continue
            if problem is not None:
                if not can_write(path):
                    continue  # a source exiv2 cannot read has nothing it could carry over
                raise MetadataNotCopied(written, problem)
            try:
                with Image.open(output) as picture:
                    size = picture.size
                snapshot.apply(output, size, remove_gps)
            except Exception as error:
                raise MetadataNotCopied(written, error) from error
        return written

    return step
