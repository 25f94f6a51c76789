"""Edits and file actions as the window asks for them: their forms and confirmations, then the
controller's batch."""

from pathlib import Path

from ..media.forms import Checked
from . import dialogs, edit_dialogs


class FileOperations:
    """The forms and questions before an edit or a file action; a part of ViewerWindow, sharing its
    state."""

    def _targets(self):
        """What an action acts on: the active pane's photo while comparing, else the photo on
        show, else the selection."""
        if self.ctl.comparing:
            return [self.ctl.compared_path()]
        return [self.ctl.opened.path] if self.ctl.opened is not None else self.ctl.model.selection()

    def open_with(self):
        self.open_with_program.open(self._targets())

    def _edit(self, dialog, label):
        paths = self._targets()
        if not paths or self.act(self.ctl.refused_while_busy, label):  # before the form: no settings typed in vain
            return None
        batch = dialog(self.root, self.ctl, paths)
        self._dirty |= self.ctl.pump(budget=0)
        return batch

    def rotate(self):
        return self._edit(edit_dialogs.rotate, "Rotate")

    def resize(self):
        return self._edit(edit_dialogs.resize, "Resize")

    def convert(self):
        return self._edit(edit_dialogs.convert, "Convert")

    def pattern(self):
        return self._edit(edit_dialogs.pattern_rename, "Rename")

    def copy_move(self, move):
        return self._edit(lambda parent, ctl, paths: edit_dialogs.copy_or_move(parent, ctl, paths, move),
                          "Move" if move else "Copy")

    def rename(self):
        path = self.ctl.compared_path() or (self.ctl.opened.path if self.ctl.opened is not None
                                            else self.ctl.model.current_path())
        if path is not None:
            edit_dialogs.rename(self.root, self.ctl, path)
            self._dirty |= self.ctl.pump(budget=0)

    def cancel(self):
        self.act(self.ctl.cancel)

    def delete(self):
        paths = self._targets()
        if paths:
            self.act(self.ctl.delete, paths)

    def undo(self):
        self.act(self.ctl.undo)

    def _label_undo(self):
        label = self.ctl.undo_label()
        self.menus["image"].entryconfigure(self.undo_entry, label=label or "Undo",
                                           state="normal" if label else "disabled")

    def delete_permanently(self):
        paths = self._targets()
        if not paths:
            return
        what = Path(paths[0]).name if len(paths) == 1 else f"{len(paths)} images"
        files = [member for path in paths for member in self.ctl.model.members(path)]
        if len(files) > len(paths):  # a RAW+JPEG pair is one photo in the grid and two files on disk
            what += f" ({len(files)} files: each RAW+JPEG pair's two, and their sidecars)"
        if dialogs.confirm(self.root, "Delete permanently",
                           f"Delete {what} permanently? They do not go to the trash and cannot be recovered.",
                           yes="Delete permanently"):
            self.act(self.ctl.delete_permanently, paths)

    def clear_thumbnail_cache(self):
        """Not asked first: it loses nothing but the time to make the thumbnails again."""
        self.act(self.ctl.clear_thumbnail_cache)

    def _new_folder(self):
        values = dialogs.Form(self.root, "New folder", [("name", "Name", "text", "", None)],
                              Checked).run()  # the module itself judges a new folder's name
        if values is not None:
            self.act(self.ctl.make_folder, values["name"])
