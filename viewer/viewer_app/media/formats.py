"""HEIC/HEIF and camera RAW files, made readable by Pillow at start-up so that the module's listing,
thumbnails, display and information take them as any other picture.

HEIC comes through pillow-heif's opener. A RAW file opens as the camera's embedded preview
(through rawpy, LibRaw), already turned upright by the RAW's own flip; its sensor data is never
decoded. The module reads its suffix table at every call, so adding the suffixes is enough for
`list_dir` and `is_image`. Nothing here writes a file: `unwritable` says which edits must pass a
file by.
"""

import importlib.util
import io
import threading
from pathlib import Path

from PIL import Image, ImageFile

from . import jpeg_segments

HEIF_SUFFIXES = frozenset({".heic", ".heif", ".hif"})
RAW_SUFFIXES = frozenset({
    ".3fr", ".arw", ".cr2", ".cr3", ".crw", ".dcr", ".dng", ".erf", ".iiq", ".k25", ".kdc", ".mef",
    ".mos", ".mrw", ".nef", ".nrw", ".orf", ".pef", ".raf", ".raw", ".rw2", ".rwl", ".sr2", ".srf",
    ".srw", ".x3f",
})
# Multi-picture JPEGs (a 3D camera's pairs): Pillow reads them already, the module's listing does not.
MULTI_PICTURE_SUFFIXES = frozenset({".mpo"})
MULTI_PICTURE_FORMAT = "MPO"
# Where a multi-picture index is looked for: past an EXIF block (at most 64 KiB) and the segments
# that cameras and phones put beside it.
MULTI_PICTURE_HEAD = 256 * 1024
MULTI_PICTURE_NOTE = ("Multi-picture files (MPO, a JPEG with a gain map) are written with their main "
                      "picture only")
RAW_FORMAT = "RAW"
HEIF_FORMAT = "HEIF"  # pillow-heif's name for its reader
# The brands of the files pillow-heif reads (the ftyp box, bytes 8-12).
HEIF_BRANDS = (b"heic", b"heix", b"heim", b"heis", b"hevc", b"hevx", b"hevm", b"hevs", b"mif1", b"msf1")
# LibRaw's flip: 3 half a turn, 5 a quarter turn counter-clockwise, 6 a quarter turn clockwise.
FLIPS = {3: Image.Transpose.ROTATE_180, 5: Image.Transpose.ROTATE_90, 6: Image.Transpose.ROTATE_270}

_registered = set()
_lock = threading.Lock()


class Refusal(ValueError):
    """A reason said to the person as it is (a ValueError: the messages show its text alone)."""

    @property
    def reason_text(self):
        return str(self)


class NoPreview(Refusal):
    """A RAW file whose embedded preview cannot be shown."""


class Unwritable(Refusal):
    """An edit that passes a file by: its format cannot be written."""


def suffix(path):
    return Path(str(path)).suffix.lower()


def is_raw(path):
    return suffix(path) in RAW_SUFFIXES


def is_heif(path):
    return suffix(path) in HEIF_SUFFIXES


def needs_own_reader(path):
    """A HEIC or RAW file: reading one loads pillow-heif or rawpy into the process."""
    return suffix(path) in HEIF_SUFFIXES or suffix(path) in RAW_SUFFIXES


def _installed(name):
    """Raises ModuleNotFoundError unless `name` can be imported; imports nothing (see lazy.py)."""
    if importlib.util.find_spec(name) is None:
        raise ModuleNotFoundError(f"No module named '{name}'")


def _is_heif(prefix):
    return prefix[4:8] == b"ftyp" and prefix[8:12] in HEIF_BRANDS


def _open_heif(fp, filename):
    """pillow-heif's reader, imported with the first HEIC met; its own registration takes this one's place."""
    import pillow_heif
    from pillow_heif.as_plugin import HeifImageFile

    pillow_heif.register_heif_opener()
    return HeifImageFile(fp, filename)


def register(library):
    """Teaches Pillow HEIC and RAW, and the module their suffixes; safe to call more than once.
    Returns the problems of what could not be registered (a library missing), as text."""
    problems = []
    with _lock:
        if "heif" not in _registered:
            try:
                _installed("pillow_heif")
                Image.register_open(HEIF_FORMAT, _open_heif, _is_heif)
                Image.register_extensions(HEIF_FORMAT, sorted(HEIF_SUFFIXES))
                _registered.add("heif")
            except Exception as error:  # the viewer still runs; these files are not listed
                problems.append(f"HEIC/HEIF files are not shown: {error}")
        if "raw" not in _registered:
            try:
                _installed("rawpy")
                Image.register_open(RAW_FORMAT, RawPreviewFile)
                # First in line: a RAW file's header is a TIFF's, and Pillow's TIFF reader would take it
                # for its first directory (often the sensor data or a tiny thumbnail).
                Image.ID.remove(RAW_FORMAT)
                Image.ID.insert(0, RAW_FORMAT)
                Image.register_extensions(RAW_FORMAT, sorted(RAW_SUFFIXES))
                _registered.add("raw")
            except Exception as error:
                problems.append(f"RAW files are not shown: {error}")
        library.IMAGE_SUFFIXES.update(MULTI_PICTURE_SUFFIXES)
        if "heif" in _registered:
            library.IMAGE_SUFFIXES.update(HEIF_SUFFIXES)
        if "raw" in _registered:
            library.IMAGE_SUFFIXES.update(RAW_SUFFIXES)
    return problems


def embedded_preview(source):
    """The camera's preview in a RAW file (a path or a binary file), upright, not yet decoded when
    it is a JPEG. Raises NoPreview with a reason the person can read."""
    import rawpy

    try:
        with rawpy.imread(source) as raw:
            flip = raw.sizes.flip
            thumb = raw.extract_thumb()
    except (rawpy.LibRawNoThumbnailError, rawpy.LibRawUnsupportedThumbnailError):
        raise NoPreview("this RAW file has no embedded preview that can be shown") from None
    except rawpy.LibRawError:
        raise NoPreview("the RAW file is damaged, or of a camera LibRaw cannot read") from None
    if thumb.format == rawpy.ThumbFormat.JPEG:
        try:
            preview = Image.open(io.BytesIO(bytes(thumb.data)))
        except Exception:
            raise NoPreview("the embedded preview of this RAW file is damaged") from None
    else:
        preview = Image.fromarray(thumb.data)
    return preview, FLIPS.get(flip)


class RawPreviewFile(ImageFile.ImageFile):
    """A RAW file as Pillow sees it: its embedded preview, upright, without an orientation to apply."""

    format = RAW_FORMAT
    format_description = "Camera RAW (embedded preview)"

    def _open(self):
        if suffix(getattr(self, "filename", "") or "") not in RAW_SUFFIXES:
            raise SyntaxError("not a RAW file name")  # the next reader in line tries it
        self._preview, self._turn = embedded_preview(self.fp)
        width, height = self._preview.size
        self._size = (height, width) if self._turn in (Image.Transpose.ROTATE_90, Image.Transpose.ROTATE_270) \
            else (width, height)
        self._mode = self._preview.mode if self._preview.mode in ("RGB", "L") else "RGB"
        if "icc_profile" in self._preview.info:
            self.info["icc_profile"] = self._preview.info["icc_profile"]
        self.tile = []

    def load(self):
        if self._preview is not None:
            try:
                self._preview.load()
            except Exception as error:
                raise NoPreview(f"the embedded preview of this RAW file is damaged ({error})") from None
            picture = self._preview if self._preview.mode == self.mode else self._preview.convert(self.mode)
            if self._turn is not None:
                picture = picture.transpose(self._turn)
            self.im = picture.im
            self._preview = None
        return Image.Image.load(self)


def unwritable(path, action):
    """Why the edit `action` ("rotate", "resize") must pass this file by, or None.

    The module writes an edit in the format its suffix names, and JPEG for a suffix it cannot
    write: a RAW or HEIC file would be replaced by a JPEG under its own name."""
    if is_raw(path):
        return "a RAW file is never written; Convert writes a picture of its preview"
    if is_heif(path) and action in ("rotate", "resize"):
        return "HEIC/HEIF cannot be written here; Convert writes it in another format"
    return None


def skipping_unwritable(step, action):
    """step, for a batch that passes by the files `unwritable` names (each one skipped, with its reason)."""
    def checked(path):
        reason = unwritable(path, action)
        if reason is not None:
            raise Unwritable(reason)
        return step(path)
    return checked


def written_only(paths, action):
    """The paths an edit will write: those `unwritable` does not pass by."""
    return [path for path in paths if unwritable(path, action) is None]


def is_multi_picture(path):
    """A JPEG holding further pictures after its main one (an MPF index): reads the file's first
    segments. By the index itself, not Pillow's format: Pillow opens a gain map's JPEG as a plain
    JPEG, whose gain map an edit drops all the same."""
    if is_raw(path) or is_heif(path):
        return False
    try:
        with open(path, "rb") as reading:
            return jpeg_segments.has_picture_index(reading.read(MULTI_PICTURE_HEAD))
    except OSError:
        return False


def edit_notes(paths, action, looked_at=200):
    """Lines for an edit form on the HEIC, RAW and multi-picture files among paths: what is skipped,
    or written instead. Opens the first photos' headers: call it off the event loop."""
    raws = [Path(path).name for path in paths if is_raw(path)]
    heifs = [Path(path).name for path in paths if is_heif(path)]
    multi = [Path(path).name for path in paths[:looked_at] if is_multi_picture(path)]
    notes = []
    if multi and action in ("rotate", "resize", "convert"):
        rotate = " (a lossless turn keeps them all)" if action == "rotate" else ""
        notes.append(f"{MULTI_PICTURE_NOTE}{rotate}: {_listed(multi)}.")
    if action in ("rotate", "resize"):
        skipped = raws + heifs
        if skipped:
            kinds = " and ".join(kind for kind, found in (("RAW", raws), ("HEIC/HEIF", heifs)) if found)
            notes.append(f"Skipped, {kinds} files cannot be written: {_listed(skipped)}. "
                         "Convert writes a JPEG or PNG of them.")
    elif action == "convert":
        if raws:
            notes.append(f"RAW files are converted from the camera's embedded preview, not the full sensor "
                         f"data, and are never moved to the trash: {_listed(raws)}.")
        if heifs:
            notes.append(f"HEIC/HEIF files are read and written in the chosen format: {_listed(heifs)}.")
    return notes


def _listed(names, shown=3):
    return ", ".join(names[:shown]) + (f" and {len(names) - shown} more" if len(names) > shown else "")
