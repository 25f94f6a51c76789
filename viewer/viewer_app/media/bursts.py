"""Bursts: photos taken within a moment of each other that look alike, folded into one stack with
the sharpest frame on top.

Two steps, so that a folder of thousands is stacked in the background without holding anything
up: `look_of` is the cheap step per photo (a small decode, its perceptual hash and its focus
score, a few milliseconds), run on workers as the photos come; `stack_bursts` is a pure function
over the records (some 50 ms of Python for ten thousand dated ones, so run off the event loop too),
run again as records arrive or change.

A photo joins a stack when it was taken at most BURST_GAP_S after the stack's latest frame and its
hash lies within LOOK_DISTANCE of that frame's. Chained frame to frame, a burst that pans with a
runner stays one stack; compared against every stack still open, two cameras firing at once at
two different scenes make two stacks, not a zigzag of broken ones.
"""

from dataclasses import dataclass

from PIL import Image, ImageOps

from . import formats
from .focus import focus_score
from .lazy import LazyModule

imagehash = LazyModule("imagehash")

# Continuous shooting runs at 3 to 30 frames a second; a photographer who lowers the camera for a
# moment and fires again at the same scene does so within a second or two. Past 2 s the scene or
# the framing has usually changed, and the hash alone would fold two poses of one sitting.
BURST_GAP_S = 2.0
# Bits of 64 in which two pHashes may differ: frames of one burst differ by a handful (a subject
# moving, exposure drifting); two different scenes by 20 or more.
LOOK_DISTANCE = 12
# Decoded at JPEG's 1/8 scale or so: enough detail for the focus score, a tenth of a full decode.
LOOK_EDGE = 512


@dataclass(frozen=True)
class Look:
    """What stacking needs of one photo: when it was taken (seconds, or None), its hash, its sharpness."""

    path: str
    taken: float = None
    hash: object = None  # imagehash.ImageHash; None where the photo could not be decoded
    score: float = 0.0


@dataclass(frozen=True)
class Stack:
    """Photos of one burst, the sharpest first (the one the grid shows), the others by time."""

    paths: tuple

    @property
    def top(self):
        return self.paths[0]

    def __len__(self):
        return len(self.paths)


def small_picture(path, edge=LOOK_EDGE):
    """The photo decoded small and upright: a JPEG through its draft, a RAW its embedded preview."""
    if formats.is_raw(path):
        picture, turn = formats.embedded_preview(str(path))
        picture.draft("RGB", (edge, edge))
        picture = picture.convert("RGB")
        picture = picture.transpose(turn) if turn is not None else picture
    else:
        with Image.open(path) as source:
            source.draft("RGB", (edge, edge))
            picture = ImageOps.exif_transpose(source.convert("RGB"))
    picture.thumbnail((edge, edge), Image.BILINEAR, reducing_gap=2.0)
    return picture


def look_of(path, taken=None):
    """The Look of the photo at path (taken: its date taken in seconds, or None); a photo that
    cannot be decoded gets a Look with no hash, which stacks with nothing. Never raises."""
    try:
        picture = small_picture(path)
    except Exception:  # a damaged photo stands alone
        return Look(str(path), taken)
    return Look(str(path), taken, imagehash.phash(picture), focus_score(picture))


def alike(first, second, distance=LOOK_DISTANCE):
    return first.hash is not None and second.hash is not None and first.hash - second.hash <= distance


def stack_bursts(looks, gap=BURST_GAP_S, distance=LOOK_DISTANCE):
    """The stacks of a folder's Looks, in the order taken; a photo of no burst is a stack of one.
    A Look without a date taken or a hash is a stack of one, after the dated ones, by path."""
    dated = sorted((look for look in looks if look.taken is not None and look.hash is not None),
                   key=lambda look: (look.taken, look.path))
    undated = sorted((look for look in looks if look.taken is None or look.hash is None),
                     key=lambda look: look.path)
    closed, open_stacks = [], []  # each stack a list of Looks, by time
    for look in dated:
        still_open = []
        for frames in open_stacks:
            (still_open if look.taken - frames[-1].taken <= gap else closed).append(frames)
        open_stacks = still_open
        joined = next((frames for frames in open_stacks if alike(frames[-1], look, distance)), None)
        if joined is not None:
            joined.append(look)
        else:
            open_stacks.append([look])
    groups = sorted(closed + open_stacks, key=lambda frames: (frames[0].taken, frames[0].path))
    return [_stacked(frames) for frames in groups] + [Stack((look.path,)) for look in undated]


def _stacked(frames):
    sharpest = max(frames, key=lambda look: look.score)  # the first of equals: the earliest
    return Stack((sharpest.path, *(look.path for look in frames if look is not sharpest)))
