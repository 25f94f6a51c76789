"""File actions that Undo can take back: the trash, a permanent delete, copy and move, rename.

Each acts on the files an entry of the grid stands for (both files of a RAW+JPEG pair) and takes
each file's XMP sidecar along, so that a photo never leaves its marks behind.
"""

import os
from pathlib import Path

from ..files import trash
from ..files.outcomes import AlreadyThere
from ..files.undo import LastAction, Placements, PutBack, RenameBack
from ..media.xmp_marks import SIDECAR_SUFFIX, sidecar_after_rename, sidecar_of


class SidecarLeft(OSError):
    """The photo was acted on, but its sidecar could not follow: it is named, and where it stayed."""


def files_of(model, entries):
    """The files the entries stand for, in order: both files of a pair (RAW first), else each itself."""
    return [member for entry in entries for member in model.members(entry)]


def with_sidecar(step):
    """step(path), then step(its sidecar) where it has one: what the step did to the photo is never
    hidden by its sidecar's fate, which is said. A sidecar whose same bytes are already there
    counts as taken along."""
    def run(path):
        sidecar = sidecar_of(path)
        written = list(step(path))
        if sidecar is None or not os.path.lexists(sidecar):
            return written  # none, or shared with another RAW of its stem and gone with it
        try:
            written += step(sidecar)
        except AlreadyThere:
            pass
        except Exception as error:
            raise SidecarLeft(f"it was done, but its sidecar {Path(sidecar).name} stayed where it was ({error})") \
                from error
        return written

    return run


class FileActions:
    """Deleting, copying, moving and renaming, and the last action Undo takes back.

    The files are changed by batches that `edits` runs; `browsing` lists the folder again after a
    single rename and has the grid follow it.
    """

    def __init__(self, shared, edits, browsing):
        self.shared, self.model, self.library = shared, shared.model, shared.library
        self.edits, self.browsing = edits, browsing

    def _files(self, paths):
        return files_of(self.model, self.model.selection() if paths is None else paths)

    def delete(self, paths=None):
        """Moves the selection to the desktop trash; Undo puts it back."""
        def step(path):
            trash.move_to_trash(path)
            return [path]

        return self.edits.start_batch("Move to trash", with_sidecar(step), self._files(paths), "moved to the trash",
                                      "move to the trash", undo=PutBack.after, to_trash=True)

    def delete_permanently(self, paths=None):
        """Removes files for good through the module; the view asks first, with No as the default."""
        lib = self.library

        def step(path):
            if path.lower().endswith(SIDECAR_SUFFIX):  # the module deletes photos only, and passes over the rest
                os.unlink(path)
                return [path]
            return lib.delete_files([path])

        return self.edits.start_batch("Delete", with_sidecar(step), self._files(paths), "deleted", "delete")

    def undo_label(self):
        """The menu's words for Ctrl+Z, or None when the last action cannot be undone."""
        action = self.shared.last_action
        if action is None or not action.undoable:
            return None
        return f"Undo {action.label[:1].lower()}{action.label[1:]}"

    def undo(self):
        """Takes back the last action, and only that one; says so when it cannot be undone."""
        action = self.shared.last_action
        if action is None:
            self.shared.say("Nothing to undo")
            return None
        if action.running:
            self.shared.say(f"Nothing to undo yet: {action.label} is still running")
            return None
        if not action.undoable:
            self.shared.say(f"Nothing to undo: {action.label} cannot be undone")
            return None
        plan = action.plan()
        if plan is None:  # known only once it ran: a Rotate that turned every photo by its pixels
            self.shared.say(f"Nothing to undo: {action.label} cannot be undone")
            return None
        self.shared.remember(None)  # an undo is not undone in turn
        if not plan.paths:
            self.shared.say(f"Nothing to undo: {action.label} changed no file")
            return None
        return self.edits.start_batch(plan.label, plan.step, plan.paths, plan.verb, plan.action, remember=False,
                                renamed=plan.renamed)

    def copy_to(self, folder, move=False, paths=None):
        """Copies (or moves) the selection into folder, each file whole or not at all.

        A name that holds the same bytes counts as already there; one that holds others is skipped,
        never replaced. Undo moves back or removes only the files that are still the ones placed.
        """
        lib, placements = self.library, Placements()
        label = "Move" if move else "Copy"
        return self.edits.start_batch(f"{label} to {Path(folder).name}", with_sidecar(placements.step(lib, folder, move)),
                                      self._files(paths), "moved" if move else "copied", "move" if move else "copy",
                                      undo=lambda _batch: placements.undo(lib))

    def rename(self, path, new_name):
        """Renames one photo (both files of a RAW+JPEG pair, the other keeping its own suffix) and
        the sidecars beside them; returns the new path, or None with the module's message shown."""
        try:
            renamed = self._rename_with_sidecar(path, new_name)
        except Exception as error:
            self.shared.fail(error, verb="rename", name=Path(path).name)
            return None
        done = dict(renamed)
        stem = Path(new_name).stem
        for partner in self.model.members(path):
            if partner == path:
                continue
            try:  # a partner that cannot follow is said to be apart; the photo keeps its new name
                done.update(self._rename_with_sidecar(partner, stem + Path(partner).suffix))
            except Exception as error:
                self.shared.fail(error, verb="rename", name=Path(partner).name)
        lib = self.library
        self.shared.remember(LastAction("Rename", undo=lambda batch: RenameBack(lib, done)))
        self.browsing.follow_renames({old: new for old, new in done.items() if old in self.model.members(path)})
        self.browsing.request_folder(self.model.path, quiet=True)
        renamed = done[path]
        self.shared.say(f"Renamed to {Path(renamed).name}")
        return renamed

    def _rename_with_sidecar(self, path, new_name):
        """{old path: new path} of one file renamed, and of its sidecar where it has one (a sidecar
        that cannot follow is said, and left)."""
        sidecar = sidecar_after_rename(path, os.path.join(os.path.dirname(path), new_name))
        done = {path: self.library.rename_file(path, new_name)}
        if sidecar is not None:
            try:
                done[sidecar[0]] = self.library.rename_file(sidecar[0], Path(sidecar[1]).name)
            except Exception as error:
                self.shared.fail(error, verb="rename the sidecar", name=Path(sidecar[0]).name)
        return done
