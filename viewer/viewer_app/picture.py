"""Pictures decoded for the screen: upright, at the size shown, in a mode a display can draw.

A JPEG is decoded at a reduced scale (Pillow's draft) when the window is smaller than the photo,
which is most of the cost of opening a camera photo; zooming past that scale asks for the full
decode. Wide modes (16-bit and 32-bit grey, floating point) are scaled to 8 bits rather than
clipped, and animations keep their frames. Plain Python: no Tk here.
"""

import os
from dataclasses import dataclass, field

from PIL import Image, ImageOps, ImageSequence

from .messages import Problem

MAX_FRAMES = 300  # an animation longer than this plays its first frames only
MAX_FRAME_PIXELS = 60_000_000  # all frames together, at the size shown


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

    @property
    def error(self):
        return None if self.problem is None else self.problem.text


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


def scaled(picture, scale):
    size = (max(1, round(picture.width * scale)), max(1, round(picture.height * scale)))
    if size == picture.size:
        return picture
    return picture.resize(size, Image.BILINEAR, reducing_gap=2.0 if scale < 1 else None)


def decode_for_view(path, box, full=False):
    """Decodes path for a view of `box` (width, height): upright, display mode; never raises."""
    opened = Opened(path)
    try:
        with Image.open(path) as source:
            turned = source.getexif().get(274, 1) in (5, 6, 7, 8)
            width, height = source.size
            opened.size = (height, width) if turned else (width, height)
            if getattr(source, "is_animated", False) and getattr(source, "n_frames", 1) > 1:
                _decode_frames(source, opened, box)
            else:
                if not full and source.format == "JPEG":
                    wanted = (box[1], box[0]) if turned else tuple(box)
                    source.draft(source.mode if source.mode in ("L", "RGB") else "RGB", wanted)
                picture = ImageOps.exif_transpose(source)
                opened.picture = display_mode(picture)
        opened.full = opened.picture.size == opened.size
    except Exception as error:  # a broken or hostile file becomes a message, never a crash
        opened.picture, opened.frames = None, []
        opened.problem = Problem.of("open", os.path.basename(str(path)), error)
    return opened


def _decode_frames(source, opened, box):
    scale = fit_scale(source.size, box)
    budget = MAX_FRAME_PIXELS
    for number, frame in enumerate(ImageSequence.Iterator(source)):
        if number >= MAX_FRAMES or budget <= 0:
            break
        duration = max(20, int(frame.info.get("duration") or 100))
        picture = scaled(display_mode(frame.convert("RGBA")), scale)
        budget -= picture.width * picture.height
        opened.frames.append((picture, duration))
    source.seek(0)
    opened.picture = display_mode(ImageOps.exif_transpose(source.convert("RGBA")))
    opened.animated = len(opened.frames) > 1
