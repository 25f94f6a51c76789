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


@dataclass
class UndoPlan:
    """What Ctrl+Z runs as a batch: step(path) for each path, named as start_batch names a batch."""

    label: str
    paths: list
    step: object
    verb: str
    action: str
    renamed: dict = None  # {name now: name given back}, filled as the undo goes: the cursor follows


@dataclass
class LastAction:
    label: str  # as the person knows it: "Rotate 90°", "Rename", "Move to trash"
    batch: object = None  # the batch doing it, while it runs off the loop
    plan: object = None  # plan() -> UndoPlan, or None for an action that cannot be undone
    before: object = None  # the action this one replaced: the last again should this one change no file

    @property
    def undoable(self):
        return self.plan is not None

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


def put_back_plan(originals):
    return UndoPlan("Undo move to trash", list(originals), put_back, "put back", "put back")


def rename_back_plan(library, renamed):
    """renamed: {old path: new path}, in the order the files were renamed."""
    renamed, given_back = dict(renamed), {}

    def step(old):
        written = rename_back(library, old, renamed[old])
        given_back[renamed[old]] = written[0]
        return written

    # Last renamed first: a name given back is never one that a later rename has just freed.
    return UndoPlan("Undo rename", list(reversed(renamed)), step, "renamed back", "give back the name", given_back)
