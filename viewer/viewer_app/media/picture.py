"""Pictures decoded for the screen: upright, at the size shown, in a mode a display can draw.

A JPEG is decoded at a reduced scale (Pillow's draft) when the window is smaller than the photo,
which is most of the cost of opening a camera photo; zooming past that scale asks for the full
decode. Wide modes (16-bit and 32-bit grey, floating point) are scaled to 8 bits rather than
clipped, and animations keep their frames. Plain Python: no Tk here.

Each decode carries a pyramid of halved copies, made on the decoding thread, so that zooming out
scales the nearest copy rather than the whole decode; a file with a preview in its EXIF data can
be shown from that preview while the real decode is made.
"""

import io
import os
from dataclasses import dataclass, field

from PIL import ExifTags, Image, ImageOps, ImageSequence

from ..model.messages import Problem
from .colour import to_srgb
from .picture_info import header_info

MAX_FRAMES = 300  # an animation longer than this plays its first frames only
MAX_FRAME_PIXELS = 60_000_000  # all frames together, at the size shown
SMALLEST_LEVEL = 256  # the pyramid stops halving once a copy's long side is this small
ORIENTATION = 274
MULTI_PICTURE = "MPO"  # Pillow's name for a JPEG with an MPF index of further pictures
TURNS = {2: Image.Transpose.FLIP_LEFT_RIGHT, 3: Image.Transpose.ROTATE_180, 4: Image.Transpose.FLIP_TOP_BOTTOM,
         5: Image.Transpose.TRANSPOSE, 6: Image.Transpose.ROTATE_270, 7: Image.Transpose.TRANSVERSE,
         8: Image.Transpose.ROTATE_90}


@dataclass
class Opened:
    """A picture decoded for the view."""

    path: str
    picture: object = None  # PIL picture, upright, display mode; at least `box` or its full size
    size: tuple = (0, 0)  # the upright size of the file itself
    full: bool = False  # `picture` has the file's full resolution
    frames: list = field(default_factory=list)  # [(PIL picture fitted to box, milliseconds)] of an animation
    animated: bool = False
    problem: Problem = None
    info: dict = None  # file_info, when it has arrived
    info_problem: Problem = None
    levels: list = field(default_factory=list)  # `picture`, then copies of half its size each
    preview: bool = False  # `picture` is the file's EXIF preview; the real decode follows

    @property
    def error(self):
        return None if self.problem is None else self.problem.text

    def level_for(self, scale):
        """(copy, its scale against the file) to draw `scale` from: the smallest copy with at least
        as many pixels as asked for, else the largest there is."""
        levels = self.levels or ([self.picture] if self.picture is not None else [])
        width = max(1, self.size[0])
        chosen = levels[0]
        for level in levels:
            if level.width / width >= scale * 0.999:
                chosen = level
            else:
                break
        return chosen, chosen.width / width

    def nbytes(self):
        """The memory its pictures hold."""
        pictures = list(self.levels or [self.picture]) + [frame for frame, _ in self.frames]
        return sum(picture_bytes(picture) for picture in pictures if picture is not None)


def picture_bytes(picture):
    """The memory a picture's pixels take. Pillow keeps each pixel of a picture of more than one
    band (RGB too) or of 32 bits in four bytes: counting RGB as three overran a budget by a third."""
    mode = picture.mode
    per_pixel = 1 if mode in ("1", "L", "P") else 2 if mode.startswith("I;16") else 4
    return picture.width * picture.height * per_pixel


def pyramid(picture):
    """The picture and halved copies down to SMALLEST_LEVEL, each reduced from the one before."""
    levels = [picture]
    while max(levels[-1].size) >= 2 * SMALLEST_LEVEL:
        levels.append(levels[-1].reduce(2))
    return levels


def display_mode(picture):
    """The picture in RGB, RGBA or L, with wide values scaled rather than clipped to 8 bits."""
    mode = picture.mode
    if mode in ("RGB", "RGBA", "L"):
        return picture
    if mode.startswith("I;16"):
        picture, mode = picture.convert("I"), "I"
    if mode in ("I", "F"):
        low, high = picture.getextrema()
        if mode == "I" and 0 <= low and high <= 65535 and high > 255:
            scale, offset = 255 / 65535, 0.0  # 16-bit samples: keep the tones as they are
        elif 0 <= low and high <= 255 and mode == "I":
            scale, offset = 1.0, 0.0
        elif mode == "F" and 0 <= low and high <= 1:
            scale, offset = 255.0, 0.0
        else:
            span = (high - low) or 1
            scale, offset = 255 / span, -low * 255 / span
        return picture.point(lambda value: value * scale + offset).convert("L")
    if mode in ("LA", "PA", "La", "RGBa") or "transparency" in picture.info:
        return picture.convert("RGBA")
    if mode == "1":
        return picture.convert("L")
    return picture.convert("RGB")


def fit_scale(size, box, enlarge=False):
    """The scale that fits size into box; small pictures stay at 100 % unless asked."""
    width, height = size
    scale = min(box[0] / max(1, width), box[1] / max(1, height))
    return scale if enlarge else min(1.0, scale)


def scaled(picture, scale, quick=None):
    """The picture resized by scale, smoothly unless a `quick` filter is given."""
    size = (max(1, round(picture.width * scale)), max(1, round(picture.height * scale)))
    if size == picture.size:
        return picture
    if quick is not None:
        return picture.resize(size, quick)
    return picture.resize(size, Image.BILINEAR, reducing_gap=2.0 if scale < 1 else None)


def draft_size(stored, box, turned):
    """The size to ask a JPEG's draft for: the picture fitted to box, in the file's own orientation.
    Asking for the box itself would make a turned photo decode at twice the scale it is shown at."""
    upright = (stored[1], stored[0]) if turned else stored
    scale = fit_scale(upright, box)
    return max(1, round(stored[0] * scale)), max(1, round(stored[1] * scale))


def decode_for_view(path, box, full=False, levels=True):
    """Decodes path for a view of `box` (width, height): upright, display mode; never raises.
    `levels=False` leaves the pyramid to the caller, who may show the picture first."""
    opened = Opened(path)
    try:
        with Image.open(path) as source:
            icc = source.info.get("icc_profile")  # shown converted to sRGB; the pyramid is made from that
            turned = source.getexif().get(274, 1) in (5, 6, 7, 8)
            width, height = source.size
            opened.size = (height, width) if turned else (width, height)
            opened.info = _info_or_none(path, source, opened.size)
            if animated(source):
                _decode_frames(source, opened, box, icc)
            else:
                if not full and source.format in ("JPEG", MULTI_PICTURE):
                    wanted = draft_size(source.size, box, turned)
                    source.draft(source.mode if source.mode in ("L", "RGB") else "RGB", wanted)
                picture = ImageOps.exif_transpose(source)
                opened.picture = to_srgb(display_mode(picture), icc)
                if levels:
                    opened.levels = pyramid(opened.picture)
        opened.full = opened.picture.size == opened.size
    except Exception as error:  # a broken or hostile file becomes a message, never a crash
        opened.picture, opened.frames, opened.info = None, [], None
        opened.problem = Problem.of("open", os.path.basename(str(path)), error)
    return opened


def animated(source):
    """Frames to play: a multi-picture JPEG's second picture (a gain map, the other eye of a pair)
    is no frame of an animation, so it is shown as its first, main picture alone."""
    return (source.format != MULTI_PICTURE and getattr(source, "is_animated", False)
            and getattr(source, "n_frames", 1) > 1)


def _info_or_none(path, source, size):
    """The panel's record, read with the picture; None leaves it to the module's file_info."""
    try:
        return header_info(path, source, size)
    except Exception:
        return None


def _decode_frames(source, opened, box, icc=None):
    scale = fit_scale(source.size, box)
    budget = MAX_FRAME_PIXELS
    for number, frame in enumerate(ImageSequence.Iterator(source)):
        if number >= MAX_FRAMES or budget <= 0:
            break
        duration = max(20, int(frame.info.get("duration") or 100))
        picture = scaled(to_srgb(display_mode(frame.convert("RGBA")), icc), scale)
        budget -= picture.width * picture.height
        opened.frames.append((picture, duration))
    source.seek(0)
    opened.picture = to_srgb(display_mode(ImageOps.exif_transpose(source.convert("RGBA"))), icc)
    opened.animated = len(opened.frames) > 1


def exif_preview(path):
    """The file's EXIF preview (the thumbnail of IFD1), upright, as an Opened to show until the
    real decode arrives; None where there is none or it cannot be read. Reads headers only."""
    try:
        with Image.open(path) as source:
            if source.format != "JPEG" or getattr(source, "n_frames", 1) > 1:
                return None
            raw = source.info.get("exif") or b""
            exif = source.getexif()
            thumbnail = exif.get_ifd(ExifTags.IFD.IFD1)
            offset, length = thumbnail.get(0x0201), thumbnail.get(0x0202)
            if not offset or not length:
                return None
            start = 6 if raw.startswith(b"Exif\x00\x00") else 0  # offsets count from the TIFF header
            data = raw[start + offset:start + offset + length]
            orientation = exif.get(ORIENTATION, 1)
            width, height = source.size
            icc = source.info.get("icc_profile")  # the preview's pixels are in the photo's colour space
        with Image.open(io.BytesIO(data)) as small:
            small.load()
            picture = to_srgb(display_mode(small), icc)
        if orientation in TURNS:
            picture = picture.transpose(TURNS[orientation])
        size = (height, width) if orientation in (5, 6, 7, 8) else (width, height)
        if picture.width >= size[0]:
            return None  # no smaller than the picture itself: nothing gained
        if abs(picture.width / picture.height - size[0] / size[1]) > 0.05 * size[0] / size[1]:
            return None  # a preview with bars of its own would show the photo squeezed
        return Opened(path, picture=picture, size=size, preview=True, levels=[picture])
    except Exception:  # a broken preview is no reason to refuse the file: the real decode decides
        return None
