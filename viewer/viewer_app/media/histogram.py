"""The histogram of a picture as shown, and where its highlights and shadows are clipped.

Both are data for the window to draw: 256 counts per channel, and masks the size of the picture
they were computed from. The histogram is counted on a reduced copy (its long side at most
HISTOGRAM_EDGE), which keeps its shape and costs a few milliseconds whatever the photo's size; the
masks are computed on the level the window draws, so that they lie on its pixels exactly. Plain
Python and numpy, called off the event loop.
"""

from __future__ import annotations

from dataclasses import dataclass

from PIL import Image

from .lazy import LazyModule

np = LazyModule("numpy")  # 70 ms and megabytes at start-up for a viewer that may never draw a look

BINS = 256
HISTOGRAM_EDGE = 512
HIGHEST, LOWEST = 255, 0
# The common warning colours: blown highlights red, blocked shadows blue. Where only some channels
# clip, the overlay is half as opaque, in the colour of the channels that clipped (highlights) or of
# those that kept some light (shadows), so a sky clipped in blue alone reads as blue.
HIGHLIGHT_COLOUR, SHADOW_COLOUR = (255, 0, 0), (0, 64, 255)
FULL_ALPHA, PARTIAL_ALPHA = 255, 128


@dataclass(frozen=True)
class Histogram:
    """Counts of each of the 256 levels: luminance (ITU-R 601, as Pillow's grey), red, green, blue."""

    luminance: np.ndarray
    red: np.ndarray
    green: np.ndarray
    blue: np.ndarray

    @property
    def pixels(self):
        return int(self.luminance.sum())

    def share_at(self, level):
        """The share of pixels whose luminance is exactly level: a spike at 0 or 255 tells clipping."""
        return float(self.luminance[level]) / max(1, self.pixels)


@dataclass(frozen=True)
class Clipping:
    """Per-channel masks of a picture: highlights[y, x, c] is True where channel c is at 255,
    shadows[y, x, c] where it is at 0."""

    highlights: np.ndarray
    shadows: np.ndarray

    @property
    def size(self):
        return self.highlights.shape[1], self.highlights.shape[0]

    @property
    def highlight_share(self):
        """The share of pixels with at least one channel blown."""
        return float(self.highlights.any(axis=2).mean()) if self.highlights.size else 0.0

    @property
    def shadow_share(self):
        return float(self.shadows.any(axis=2).mean()) if self.shadows.size else 0.0

    def overlay(self):
        """An RGBA picture of the picture's size, transparent but where something is clipped."""
        code = np.zeros(self.highlights.shape[:2], np.uint8)
        for channel in range(3):  # six bits a pixel: which channels are blown, which blocked
            code |= self.highlights[..., channel].view(np.uint8) << channel
            code |= self.shadows[..., channel].view(np.uint8) << (channel + 3)
        coded = Image.frombytes("P", self.size, code.tobytes())
        coded.putpalette(OVERLAY_PALETTE, "RGBA")  # Pillow looks the colours up in C
        return coded.convert("RGBA")


def _overlay_colour(code):
    """The RGBA overlay colour of a pixel whose blown channels are code's bits 0-2, blocked 3-5."""
    blown = [bool(code >> channel & 1) for channel in range(3)]
    blocked = [bool(code >> (channel + 3) & 1) for channel in range(3)]
    for clipped, full_colour, lit in ((blown, HIGHLIGHT_COLOUR, blown),  # blown wins over blocked
                                      (blocked, SHADOW_COLOUR, [not one for one in blocked])):
        if all(clipped):
            return (*full_colour, FULL_ALPHA)
        if any(clipped):
            return (*(255 * one for one in lit), PARTIAL_ALPHA)
    return (0, 0, 0, 0)


OVERLAY_PALETTE = [value for code in range(256) for value in _overlay_colour(code % 64)]


def as_rgb(picture):
    """The picture's colour pixels: transparency is no colour of its own, grey is three equal channels."""
    return picture if picture.mode == "RGB" else picture.convert("RGB")


def reduced(picture, edge):
    """A copy whose long side is at most edge, by whole-pixel averaging (cheap, keeps the tones)."""
    factor = -(-max(picture.size) // edge)
    return picture.reduce(factor) if factor > 1 else picture


def histogram(picture):
    """The Histogram of a PIL picture in any mode the screen shows (RGB, RGBA, L)."""
    small = as_rgb(reduced(picture, HISTOGRAM_EDGE))
    counts = small.histogram() + small.convert("L").histogram()  # Pillow counts each band in C
    red, green, blue, luminance = (np.array(counts[band * BINS:(band + 1) * BINS], np.int64) for band in range(4))
    return Histogram(luminance=luminance, red=red, green=green, blue=blue)


def clipping(picture, highest=HIGHEST, lowest=LOWEST):
    """The Clipping of a PIL picture: a channel at or above highest is blown, at or below lowest blocked."""
    pixels = np.asarray(as_rgb(picture))
    return Clipping(highlights=pixels >= highest, shadows=pixels <= lowest)
