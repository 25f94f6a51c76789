"""Rotate as a batch that can be taken back: a JPEG turned by its orientation tag is given back
the very bytes it had; a photo turned by its pixels was re-encoded, and cannot be.

A turn by the tag changes a few bytes in place, or grows the EXIF segment by an entry: the bytes
between the first and the last that differ are kept, a few dozen, never the photo. A photo is
given them back only while it is still the file the turn left (files/undo.py's version): one
edited or replaced since is left as it is, and said to be.
"""

from dataclasses import dataclass, field

from ..files.undo import NotBroughtBack, UndoPlan, version_of
from . import lossless_turn, metadata


@dataclass(frozen=True)
class Changed:
    """Where a turn changed a file: its bytes [start, start + len(new)) were `old`."""

    start: int
    old: bytes
    new: bytes
    version: tuple  # the file's version once turned

    @classmethod
    def between(cls, before, after, version):
        start = 0
        limit = min(len(before), len(after))
        while start < limit and before[start] == after[start]:
            start += 1
        end = 0  # the bytes alike at the end, never reaching into the start's
        while end < limit - start and before[-1 - end] == after[-1 - end]:
            end += 1
        return cls(start, before[start:len(before) - end], after[start:len(after) - end], version)

    def undone(self, data):
        if data[self.start:self.start + len(self.new)] != self.new:
            raise NotBroughtBack("its bytes are not the ones the turn left; it is left as it is")
        return data[:self.start] + self.old + data[self.start + len(self.new):]


@dataclass
class Turns:
    """What a Rotate batch did, photo by photo, recorded as it goes."""

    degrees: int = 90
    by_tag: dict = field(default_factory=dict)  # photo path -> Changed

    def step(self, library, keep_original, pixels):
        """The batch step of lossless_turn.rotate_step, recording what each turn by the tag changed."""
        turn = lossless_turn.rotate_step(library, self.degrees, keep_original, pixels)

        def step(path):
            if pixels or not metadata.is_jpeg(path):
                return turn(path)
            seen = []  # the bytes before and after, as the turn read and wrote them
            written = lossless_turn.turn(path, self.degrees, seen=lambda *both: seen.append(both))
            self.by_tag[path] = Changed.between(*seen[-1], version_of(path))
            return written

        return step

    def undo(self):
        """The plan that gives back what the tag turned; None when nothing was (it cannot be undone)."""
        return TurnBack(self.by_tag) if self.by_tag else None


class TurnBack(UndoPlan):
    """Undo of a Rotate: each photo turned by its tag given back the bytes it had."""

    label, verb, action = "Undo rotate", "turned back", "turn back"

    def __init__(self, by_tag):
        self._by_tag = by_tag
        self.paths = list(by_tag)

    def step(self, path):
        changed = self._by_tag[path]
        try:
            now = version_of(path)
        except FileNotFoundError:
            raise NotBroughtBack(f"it is no longer at {path}") from None
        if now != changed.version:
            raise NotBroughtBack(f"it has changed since it was turned; it is left as it is at {path}")
        metadata.replace_contents(path, changed.undone)
        return [path]
