"""The last action the person took, and how to take it back.

One action is kept, replaced by each new one, so that Undo never reaches past it to an older one.
An action that can be taken back carries its own undo, built from what it actually did; an undo
never replaces a file, and a photo it cannot bring back is said to be where it still is.

A copy or a move is taken back only from files that are still the ones it made: the same
(device, inode, size, modification time in ns) as when it was made, looked at without following
links. The inode tells a file put in its place (an editor saves by renaming a new file over the
old one); the size and the time tell a file written where it stands, which keeps its inode. A
comparison of the bytes would add nothing an edit does not already change and would read every
photo again; a share that cannot keep inode numbers steady only makes the undo refuse, never act
on another file.
"""

import os
from dataclasses import dataclass, field
from pathlib import Path

from ..model.messages import reason
from . import copying, naming, trash
from .outcomes import AlreadyThere, OriginalKept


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


def version_of(path):
    """What tells the file at path from any other, and from itself once written to (see above)."""
    status = os.lstat(path)
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns


MOVED, COPIED, MERGED = "moved", "copied", "merged"  # merged: a move whose bytes were already there


@dataclass(frozen=True)
class Placed:
    source: str
    target: str
    version: tuple  # version_of(target) once placed
    kind: str  # MOVED, COPIED or MERGED (the source removed, the same bytes being there already)


@dataclass
class Placements:
    """What a Copy to or Move to batch did, file by file, recorded as it goes: what its undo takes
    back, and only that. Build the batch's step with step(), its undo with MoveBack or RemoveCopies."""

    placed: list = field(default_factory=list)
    folders_made: list = field(default_factory=list)

    def step(self, library, folder, move):
        """The batch step: places one file into folder (made on first use) and records it."""
        def step(path):
            if not os.path.isdir(folder):
                os.makedirs(folder, exist_ok=True)
                self.folders_made.append(folder)
            try:
                target = (copying.move_into if move else copying.copy_into)(library, path, folder)
            except AlreadyThere as there:
                if move and not os.path.lexists(path):
                    self._record(path, there.args[0], MERGED)
                raise
            except OriginalKept as kept:  # a move whose original stayed: as far as undo goes, a copy
                self._record(path, kept.written[0], COPIED)
                raise
            self._record(path, target, MOVED if move else COPIED)
            return [target]

        return step

    def _record(self, source, target, kind):
        try:
            self.placed.append(Placed(source, target, version_of(target), kind))
        except OSError:
            pass  # gone already: nothing of it is there to take back

    def undo(self, library):
        """The plan that takes this batch back: the moves moved back, the copies removed."""
        if any(placed.kind != COPIED for placed in self.placed):
            return MoveBack(library, self)
        return RemoveCopies(library, self)


def _still_made(placed, what):
    try:
        now = version_of(placed.target)
    except FileNotFoundError:
        raise NotBroughtBack(f"{what} is no longer at {placed.target}") from None
    if now != placed.version:
        raise NotBroughtBack(f"{what} at {placed.target} has changed since; it is left there")


class _PlacementsBack(UndoPlan):
    def __init__(self, library, placements):
        self._library, self._placements = library, placements
        self._by_target = {placed.target: placed for placed in placements.placed}
        self.paths = [placed.target for placed in reversed(placements.placed)]  # the last one first

    def step(self, target):
        placed = self._by_target[target]
        written = self._back(placed)
        folder = os.path.dirname(target)
        if folder in self._placements.folders_made:
            try:
                os.rmdir(folder)  # made by the batch, and now empty again
            except OSError:
                pass
        return written

    def _remove_copy(self, placed):
        _still_made(placed, "the copy")
        naming.unlink(placed.target, placed.version[:2])
        return [placed.target]


class RemoveCopies(_PlacementsBack):
    """Undo of Copy to: each copy removed, if it is still the copy that was made."""

    label, verb, action = "Undo copy", "removed", "remove the copy"

    def _back(self, placed):
        return self._remove_copy(placed)


class MoveBack(_PlacementsBack):
    """Undo of Move to: each photo moved back to its name, if it is still the file moved there and
    no other file has taken its old name; a photo that stayed behind has its copy removed."""

    label, verb, action = "Undo move", "moved back", "move back"

    def _back(self, placed):
        if placed.kind == COPIED:
            return self._remove_copy(placed)
        _still_made(placed, "the photo")
        put = copying.write_copy if placed.kind == MERGED else copying.move_file
        try:
            put(self._library, placed.target, placed.source)
        except FileExistsError as error:
            raise NotBroughtBack(f"another file now has its old name: it is still at {placed.target}",
                                 error) from error
        return [placed.source]
