"""How sharp a picture is: the edges in focus to highlight (focus peaking), and a score to rank the
frames of a burst by.

Peaking marks the pixels where the brightness changes steeply from one pixel to the next (the Sobel
gradient), against a fixed threshold rather than one relative to the picture: a frame that is
soft all over shows no peaking at all, which is what a photographer checks it for. It is computed
on the level the window draws, so the marks lie on its pixels.

The score is the variance of the Laplacian of the grey picture reduced to SCORE_EDGE: the more fine
detail in focus, the higher. Frames are compared at the one size, so the score of a burst's frames
ranks them whatever size each was decoded at. Plain numpy, called off the event loop.
"""

from PIL import Image

from .histogram import reduced
from .lazy import LazyModule

np = LazyModule("numpy")  # 70 ms and megabytes at start-up for a viewer that may never draw a look

SCORE_EDGE = 512
# A gradient of a quarter of the full range over one pixel: a crisp edge between mid tones; the same
# edge blurred over four pixels or more stays below it.
PEAKING_THRESHOLD = 0.25
PEAKING_COLOUR = (255, 40, 40)
SOBEL_GAIN = 4.0  # Sobel's weights (1, 2, 1) give four times a one-pixel step


def grey(picture):
    """The picture's brightness as floats from 0 to 1."""
    return np.asarray(picture.convert("L"), np.float32) / 255.0


def laplacian(values):
    """The 4-neighbour Laplacian of a 2-D array, on its interior."""
    return (values[:-2, 1:-1] + values[2:, 1:-1] + values[1:-1, :-2] + values[1:-1, 2:]
            - 4.0 * values[1:-1, 1:-1])


def focus_score(picture):
    """The sharpness of a PIL picture, to compare with other frames: 0 for a flat one."""
    values = grey(reduced(picture, SCORE_EDGE))
    if min(values.shape) < 3:
        return 0.0
    return float(laplacian(values).var())


def sobel_magnitude(values):
    """The gradient's length at each pixel (0 on the border), a one-pixel step of 1 giving 1."""
    magnitude = np.zeros_like(values)
    if min(values.shape) < 3:
        return magnitude
    rows = values[:-2] + 2 * values[1:-1] + values[2:]  # smoothed across, then differenced along
    columns = values[:, :-2] + 2 * values[:, 1:-1] + values[:, 2:]
    along_x = rows[:, 2:] - rows[:, :-2]
    along_y = columns[2:, :] - columns[:-2, :]
    magnitude[1:-1, 1:-1] = np.hypot(along_x, along_y) / SOBEL_GAIN
    return magnitude


def sharp_edges(picture, threshold=PEAKING_THRESHOLD):
    """A boolean array (height, width): True on the edges in focus."""
    return sobel_magnitude(grey(picture)) >= threshold


def peaking_overlay(picture, threshold=PEAKING_THRESHOLD, colour=PEAKING_COLOUR):
    """An RGBA picture of the picture's size, transparent but on its edges in focus."""
    edges = sharp_edges(picture, threshold)
    rgba = np.zeros(edges.shape + (4,), np.uint8)
    rgba[edges] = (*colour, 255)
    return Image.fromarray(rgba)  # height × width × 4 bytes: RGBA
