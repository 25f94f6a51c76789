"""How much bigger than a 96-dpi screen the window is drawn: from Tk's scaling, or asked for.

Tk measures fonts given in points by its own `tk scaling` (pixels per point, set from the screen's
DPI), but the window's sizes in pixels (its geometry, the grid's cells, paddings, the thumbnails
asked of the module) do not follow it: they are multiplied by the factor found here.
"""

import os

ENVIRONMENT = "VIEWER_SCALING"  # e.g. VIEWER_SCALING=2 on a screen whose DPI is reported wrong
POINTS_PER_INCH, BASE_DPI = 72, 96
LOWEST, HIGHEST = 0.5, 4.0


def parse(text):
    """The factor a person asked for, or ValueError saying what is accepted."""
    try:
        factor = float(text)
    except ValueError:
        factor = None
    if factor is None or not LOWEST <= factor <= HIGHEST:
        raise ValueError(f"the scaling must be a number from {LOWEST:g} to {HIGHEST:g}, not “{text}”")
    return factor


def from_tk(pixels_per_point):
    """The factor of a screen: in quarter steps, as desktops offer, and never below 1.

    A screen reported at 100 dpi is drawn as at 96: a 4 % larger window is no gain.
    """
    factor = pixels_per_point * POINTS_PER_INCH / BASE_DPI
    return max(1.0, round(factor * 4) / 4)


def apply(root, asked=None):
    """Sets the window's factor (asked, else $VIEWER_SCALING, else the screen's) and returns it.

    An asked factor also sets `tk scaling`, so that fonts grow with it. The factor is kept with the
    root, where the dialogs find it (`of`).
    """
    factor = _factor(root, asked)
    root.viewer_scale = Scale(factor)
    return factor


def of(widget):
    """The Scale of the window a widget is in."""
    root = widget._root()
    return getattr(root, "viewer_scale", None) or Scale(from_tk(float(root.tk.call("tk", "scaling"))))


def _factor(root, asked):
    text = asked if asked is not None else os.environ.get(ENVIRONMENT)
    if text:
        try:
            factor = parse(text)
        except ValueError:
            if asked is not None:
                raise
            factor = None  # a stale environment setting does not stop the viewer
        if factor is not None:
            root.tk.call("tk", "scaling", factor * BASE_DPI / POINTS_PER_INCH)
            return factor
    return from_tk(float(root.tk.call("tk", "scaling")))


class Scale:
    """Pixel sizes of the 96-dpi design, at the window's factor."""

    def __init__(self, factor=1.0):
        self.factor = factor

    def __call__(self, pixels):
        """One size; a tuple of paddings is scaled element by element."""
        if isinstance(pixels, tuple):
            return tuple(self(each) for each in pixels)
        return max(1, round(pixels * self.factor)) if pixels else 0
