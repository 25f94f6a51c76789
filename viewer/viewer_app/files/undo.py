"""The last action the person took, and how to take it back.

One action is kept, replaced by each new one, so that Undo never reaches past it to an older one.
An action that can be taken back carries its own undo, built from what it actually did; an undo
never replaces a file, and a photo it cannot bring back is said to be where it still is.
"""

import os
from dataclasses import dataclass
from pathlib import Path

from ..model.messages import reason
from . import trash


class NotBroughtBack(Exception):
    """A photo an undo left where it is; the reason says why, and where the photo is now."""

    def __init__(self, reason_text, cause=None):
        super().__init__(reason_text if cause is None else f"{reason_text} ({type(cause).__name__}: {cause})")
        self.reason_text = reason_text


class UndoPlan:
    """What Ctrl+Z runs as a batch: step(path) for each path, named as start_batch names a batch."""

    label = verb = action = ""
    paths = ()
    renamed = None  # {name now: name given back}, filled as the undo goes: the cursor follows

    def step(self, path):
        raise NotImplementedError


@dataclass
class LastAction:
    label: str  # as the person knows it: "Rotate 90°", "Rename", "Move to trash"
    batch: object = None  # the batch doing it, while it runs off the loop
    undo: object = None  # undo(batch) -> UndoPlan, built when asked; None: the action cannot be undone
    before: object = None  # the action this one replaced: the last again should this one change no file

    @property
    def undoable(self):
        return self.undo is not None

    def plan(self):
        return self.undo(self.batch)

    @property
    def running(self):
        return self.batch is not None and not self.batch.finished


def put_back(original):
    """Undo of a move to the trash, one file; a file standing at its name meanwhile is not replaced."""
    try:
        return [trash.restore(original)]
    except Exception as error:
        found = trash.find_in_trash(original)
        if found is not None:
            raise NotBroughtBack(f"{reason(error)}: it is still in the trash at {found[0]}", error) from error
        if isinstance(error, FileNotFoundError):
            raise NotBroughtBack("it is no longer in the trash", error) from error
        raise


def rename_back(library, old, new):
    """Undo of a rename, one file: the module refuses a name another file has taken meanwhile."""
    try:
        return [library.rename_file(new, Path(old).name)]
    except Exception as error:
        if os.path.lexists(new):
            raise NotBroughtBack(f"{reason(error)}: it is still named {Path(new).name}", error) from error
        raise


class PutBack(UndoPlan):
    """Undo of a move to the trash: each file put back at its name."""

    label, verb, action = "Undo move to trash", "put back", "put back"

    def __init__(self, originals):
        self.paths = list(originals)

    @classmethod
    def after(cls, batch):
        return cls(batch.written)

    def step(self, original):
        return put_back(original)


class RenameBack(UndoPlan):
    """Undo of renames, given as {old path: new path} in the order the files were renamed."""

    label, verb, action = "Undo rename", "renamed back", "give back the name"

    def __init__(self, library, renamed):
        self._library, self._renamed = library, dict(renamed)
        # Last renamed first: a name given back is never one that a later rename has just freed.
        self.paths = list(reversed(self._renamed))
        self.renamed = {}

    def step(self, old):
        written = rename_back(self._library, old, self._renamed[old])
        self.renamed[self._renamed[old]] = written[0]
        return written
