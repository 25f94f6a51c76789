"""File actions that Undo can take back: the trash, a permanent delete, copy and move, rename."""

import os
from pathlib import Path

from ..files import copying, trash
from ..files.undo import LastAction, PutBack, RenameBack


class FileActions:
    """Deleting, copying, moving and renaming, and the last action Undo takes back.

    The files are changed by batches that `edits` runs; `browsing` lists the folder again after a
    single rename and has the grid follow it.
    """

    def __init__(self, shared, edits, browsing):
        self.shared, self.model, self.library = shared, shared.model, shared.library
        self.edits, self.browsing = edits, browsing

    def delete(self, paths=None):
        """Moves the selection to the desktop trash; Undo puts it back."""
        paths = self.model.selection() if paths is None else paths

        def step(path):
            trash.move_to_trash(path)
            return [path]

        return self.edits.start_batch("Move to trash", step, paths, "moved to the trash", "move to the trash",
                                undo=PutBack.after, to_trash=True)

    def delete_permanently(self, paths=None):
        """Removes files for good through the module; the view asks first, with No as the default."""
        lib = self.library
        return self.edits.start_batch("Delete", lambda path: lib.delete_files([path]), paths, "deleted", "delete")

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
        never replaced.
        """
        lib, place = self.library, copying.move_into if move else copying.copy_into

        def step(path):
            os.makedirs(folder, exist_ok=True)
            return [place(lib, path, folder)]

        label = "Move" if move else "Copy"
        return self.edits.start_batch(f"{label} to {Path(folder).name}", step, paths,
                                "moved" if move else "copied", "move" if move else "copy")

    def rename(self, path, new_name):
        """Renames one file; returns the new path, or None with the module's message shown."""
        try:
            renamed = self.library.rename_file(path, new_name)
        except Exception as error:
            self.shared.fail(error, verb="rename", name=Path(path).name)
            return None
        lib = self.library
        self.shared.remember(LastAction("Rename", undo=lambda batch: RenameBack(lib, {path: renamed})))
        self.browsing.follow_renames({path: renamed})
        self.browsing.request_folder(self.model.path, quiet=True)
        self.shared.say(f"Renamed to {Path(renamed).name}")
        return renamed
