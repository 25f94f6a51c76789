"""Helpers of the viewer's tests: photos to look at, and pumping a controller as Tk would."""

import sys
import time
from pathlib import Path

from PIL import Image

VIEWER = Path(__file__).resolve().parents[2] / "viewer"
if str(VIEWER) not in sys.path:
    sys.path.insert(0, str(VIEWER))

COLOURS = [(220, 40, 40), (40, 170, 60), (40, 70, 210), (230, 190, 30), (140, 40, 170), (30, 190, 200)]


def photo(path, colour, size=(320, 240), orientation=None):
    picture = Image.new("RGB", size, colour)
    exif = Image.Exif()
    if orientation is not None:
        exif[274] = orientation
    picture.save(path, exif=exif.tobytes(), quality=92)
    return path


def settle(controller, until=None, timeout=30):
    """Pumps the controller as the Tk loop would until `until()` (default: idle) holds."""
    until = until or controller.idle
    deadline = time.monotonic() + timeout
    changed = set()
    while time.monotonic() < deadline:
        changed |= controller.pump()
        if until():
            changed |= controller.pump()
            return changed
        time.sleep(0.005)
    raise AssertionError(f"controller did not settle: {controller.status!r}")
