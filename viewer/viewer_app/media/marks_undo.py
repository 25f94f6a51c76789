"""Marking photos as a batch of file writes, and its undo: each photo given back the marks it had.

It lives above files/undo.py because it writes through exiv2 (media/); it is an UndoPlan as the
others are, and the controller runs it the same way.
"""

import os
from dataclasses import dataclass, field

from ..files import naming
from ..files.undo import NotBroughtBack, UndoPlan, version_of
from . import xmp_marks


@dataclass
class MarksWrites:
    """What a batch of mark writes did, photo by photo, recorded as it goes."""

    written: dict = field(default_factory=dict)  # photo path -> xmp_marks.MarksWritten

    def step(self, library, change, in_file=True):
        """The batch step: gives one photo change(its marks) and records what was written."""
        def step(path):
            done = xmp_marks.write_marks(library, path, change, in_file)
            self.written.setdefault(path, done)  # a photo marked twice in one batch goes back to the first
            return [done.target]

        return step

    @property
    def marks(self):
        """{photo path: Marks} as written: what the grid shows now."""
        return {path: done.after for path, done in self.written.items()}

    def undo(self, library):
        return MarksBack(library, self.written.values())


class MarksBack(UndoPlan):
    """Undo of marks: each photo given back the marks it had. A sidecar the marks made is removed
    when it is still as they left it; one changed since keeps what else was written into it, with
    the old marks."""

    label, verb, action = "Undo marks", "given back their marks", "give back the marks of"

    def __init__(self, library, written):
        self._library = library
        self._written = {done.photo: done for done in written}
        self.paths = list(self._written)
        self.marks = {}  # {photo path: Marks} given back, filled as the undo goes: what the grid shows

    def step(self, path):
        done = self._written[path]
        if done.created and not _unchanged(done) and not os.path.lexists(done.target):
            self.marks[path] = done.before
            return []  # the sidecar it made is gone already
        if done.created and _unchanged(done):
            naming.unlink(done.target, done.version[:2])
            written = [done.target]
        else:
            try:
                written = [xmp_marks.write_marks(self._library, path, lambda _: done.before,
                                                 in_file=done.target == path).target]
            except FileNotFoundError as error:
                raise NotBroughtBack(f"it is no longer at {path}", error) from error
        self.marks[path] = done.before
        return written


def _unchanged(done):
    try:
        return version_of(done.target) == done.version
    except OSError:
        return False

