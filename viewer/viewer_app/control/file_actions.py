"""File actions that Undo can take back: the trash, a permanent delete, copy and move, rename."""

import os
from pathlib import Path

from ..files import copying, trash
from ..files.undo import LastAction, PutBack, RenameBack
from . import redraw


class FileActions:
    """Deleting, copying, moving and renaming, and the last action Undo takes back; a part of
    Controller, sharing its state."""

    def delete(self, paths=None):
        """Moves the selection to the desktop trash; Undo puts it back."""
        paths = self.model.selection() if paths is None else paths

        def step(path):
            trash.move_to_trash(path)
            return [path]

        return self.start_batch("Move to trash", step, paths, "moved to the trash", "move to the trash",
                                undo=PutBack.after, to_trash=True)

    def delete_permanently(self, paths=None):
        """Removes files for good through the module; the view asks first, with No as the default."""
        lib = self.library
        return self.start_batch("Delete", lambda path: lib.delete_files([path]), paths, "deleted", "delete")

    def _remember(self, action):
        self.last_action = action
        self._changed.add(redraw.UNDO)

    def undo_label(self):
        """The menu's words for Ctrl+Z, or None when the last action cannot be undone."""
        action = self.last_action
        if action is None or not action.undoable:
            return None
        return f"Undo {action.label[:1].lower()}{action.label[1:]}"

    def undo(self):
        """Takes back the last action, and only that one; says so when it cannot be undone."""
        action = self.last_action
        if action is None:
            self._say("Nothing to undo")
            return None
        if action.running:
            self._say(f"Nothing to undo yet: {action.label} is still running")
            return None
        if not action.undoable:
            self._say(f"Nothing to undo: {action.label} cannot be undone")
            return None
        plan = action.plan()
        self._remember(None)  # an undo is not undone in turn
        if not plan.paths:
            self._say(f"Nothing to undo: {action.label} changed no file")
            return None
        return self.start_batch(plan.label, plan.step, plan.paths, plan.verb, plan.action, remember=False,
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
        return self.start_batch(f"{label} to {Path(folder).name}", step, paths,
                                "moved" if move else "copied", "move" if move else "copy")

    def rename(self, path, new_name):
        """Renames one file; returns the new path, or None with the module's message shown."""
        try:
            renamed = self.library.rename_file(path, new_name)
        except Exception as error:
            self._fail(error, verb="rename", name=Path(path).name)
            return None
        lib = self.library
        self._remember(LastAction("Rename", undo=lambda batch: RenameBack(lib, {path: renamed})))
        self._follow_renames({path: renamed})
        self.request_folder(self.model.path, quiet=True)
        self._say(f"Renamed to {Path(renamed).name}")
        return renamed

    def _follow_renames(self, renamed):
        """The grid, the cursor and the photo on show take the new names at once, before the folder
        is listed again: a key pressed meanwhile acts on the file as it is now named."""
        if not renamed:
            return
        self.model.follow_renames(renamed)
        self._changed |= {redraw.FOLDER, redraw.SELECTION}
        opened = self.opened
        if opened is not None and opened.path in renamed:
            opened.path = renamed[opened.path]
            opened.info, opened.info_problem = None, None
            self.opener.info(opened.path)
            self._changed |= {redraw.OPENED, redraw.INFO}
        if self.opening in renamed:
            self.opening = None
            self.open_current()
