"""A RAW file's sensor data developed through rawpy (LibRaw), for 100 % and for a closer look than
the camera's embedded preview allows.

Developed with the camera's own white balance, into sRGB at 8 bits, upright by the RAW's flip
(LibRaw applies it). The half-size pass takes each 2x2 block of the mosaic as one pixel, with no
demosaicing: a quarter of the pixels in a fraction of the time, shown first; the full pass
demosaics every pixel. Both take seconds on a large file: call them off the event loop, the
half-size one first.
"""

import contextlib

from PIL import Image

from . import formats
from .picture import Opened, pyramid

HALF, FULL = "half", "full"


class NotDeveloped(formats.Refusal):
    """A RAW file whose sensor data cannot be developed, with a reason the person can read."""


@contextlib.contextmanager
def _raw(path):
    """The RAW file at path opened by LibRaw, its failures said as NotDeveloped."""
    import rawpy

    with open(path, "rb") as reading:  # the disk's own errors come as they are, not as LibRaw's
        try:
            with rawpy.imread(reading) as raw:
                yield raw
        except rawpy.LibRawFileUnsupportedError:
            raise NotDeveloped("LibRaw cannot develop this camera's RAW files") from None
        except rawpy.LibRawError:  # read from memory: an input error means the file is cut short
            raise NotDeveloped("the RAW file is damaged or cut short") from None


def develop(path, size=HALF):
    """The RAW file at path developed as a PIL RGB picture, upright; size HALF or FULL.
    Raises NotDeveloped (the file damaged, or of a camera LibRaw cannot read) or OSError."""
    with _raw(path) as raw:
        pixels = raw.postprocess(use_camera_wb=True, half_size=size == HALF, output_bps=8)
    return Image.fromarray(pixels)  # height × width × 3 bytes: RGB


def upright_size(path):
    """The (width, height) of the full development of the RAW file at path, read from its header."""
    with _raw(path) as raw:
        sizes = raw.sizes
    turned = sizes.flip in (5, 6)
    return (sizes.height, sizes.width) if turned else (sizes.width, sizes.height)


def developed_for_view(path, size=HALF):
    """develop's picture as the view's Opened record (with its pyramid), `full` only for FULL."""
    picture = develop(path, size)
    full_size = upright_size(path) if size == HALF else picture.size
    return Opened(str(path), picture=picture, size=full_size, full=size == FULL, levels=pyramid(picture))
