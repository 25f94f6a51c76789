"""A private Xvfb whose screen is read from its memory-mapped framebuffer file, and a keyboard on
it, for the peer benchmark.

Reading the file Xvfb keeps with -fbdir costs no X round trip, so the screen can be polled every
10 ms without slowing the program being measured; keys go through XTEST from this process, so a
key's time is when the server had it, not when an xdotool process had started.
"""

import contextlib
import ctypes
import struct
import time
from pathlib import Path

import numpy as np

from viewer_app.ui import xvfb

SAMPLE_STEP = 2  # every second pixel in each direction: a cell, a line of text or a picture still shows
XWD_COLOUR_ENTRY = 12  # bytes of one XWDColor after the header


@contextlib.contextmanager
def screen(folder, geometry=xvfb.GEOMETRY):
    """Starts Xvfb writing its screen to a file in `folder`; yields (display name, Screen)."""
    with xvfb.xvfb(geometry, options=("-fbdir", str(folder))) as display:
        yield display, Screen(Path(folder) / "Xvfb_screen0")


class Screen:
    """The screen as 32-bit pixels, sampled; frames are compared by the share of pixels that differ."""

    def __init__(self, path):
        header = path.read_bytes()[:100]
        fields = struct.unpack(">25I", header)
        header_size, width, height, bytes_per_line, colours = fields[0], fields[4], fields[5], fields[12], fields[19]
        offset = header_size + colours * XWD_COLOUR_ENTRY
        self.pixels = np.memmap(path, dtype=np.uint32, mode="r", offset=offset,
                                shape=(height, bytes_per_line // 4))[:, :width]

    def grab(self):
        return np.array(self.pixels[::SAMPLE_STEP, ::SAMPLE_STEP])


def changed(one, other):
    """The share of sampled pixels that differ between two frames."""
    return float(np.count_nonzero(one != other)) / one.size


def near(one, other, tolerance=32):
    """The share of sampled pixels whose red, green or blue differ by more than `tolerance` levels:
    a rough first picture counts as the picture, a different photo does not."""
    a = one.view(np.uint8).reshape(*one.shape, 4)[..., :3].astype(np.int16)
    b = other.view(np.uint8).reshape(*other.shape, 4)[..., :3].astype(np.int16)
    return float(np.count_nonzero((np.abs(a - b) > tolerance).any(axis=-1))) / one.size


class Recorder:
    """Polls the screen and keeps each frame that changed, with its time, at a sixteenth of the
    pixels: enough to tell a filled grid or a picture, and a few hundred of them fit in memory."""

    HISTORY_STEP = 4

    def __init__(self, screen, period):
        self.screen, self.period = screen, period
        self.current = screen.grab()
        self.frames = [(time.monotonic(), self.small(self.current))]

    def small(self, frame):
        return frame[::self.HISTORY_STEP, ::self.HISTORY_STEP].copy()

    def poll(self):
        """Takes one frame; keeps it if it differs from the last one. Returns it."""
        frame = self.screen.grab()
        if changed(frame, self.current) > 0:
            self.current = frame
            self.frames.append((time.monotonic(), self.small(frame)))
        return frame

    def last(self):
        return self.current

    def forget(self):
        """Keeps only the last frame, once a measurement is done with the others."""
        self.frames = self.frames[-1:]


class Keyboard:
    """Presses keys through XTEST, as a real keyboard would: to the window with the focus."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")

    def press(self, name):
        """Presses and releases the key named as X names it ("Right", "Next", "space")."""
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XSync(self.display, 0)

    def close(self):
        self.x11.XCloseDisplay(self.display)
