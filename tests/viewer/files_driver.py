"""Copy to, Move to, putting back from the trash and converting into the trash, driven in a real window.

    python files_driver.py FOLDER OUTPUT_DIR SCENARIO

As window_driver.py, whose Driver it extends; the scenario's folders come from OUTPUT_DIR/args.json.
What a scenario saw of the disks between its steps goes into report.json.
"""

import errno
import hashlib
import json
import os
import sys
import time
import tkinter as tk
from pathlib import Path

from window_driver import Driver


def contents(folder):
    """Every entry of a folder, hidden ones too, by name: the SHA-256 of its bytes."""
    return {path.name: hashlib.sha256(path.read_bytes()).hexdigest() for path in Path(folder).iterdir()
            if path.is_file()}


def fill(folder):
    """Takes every free block of folder's file system into folder/filler."""
    descriptor = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        for chunk in (bytes(2**20), bytes(4096)):
            try:
                while True:
                    os.write(descriptor, chunk)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
    finally:
        os.close(descriptor)


class FilesDriver(Driver):
    def __init__(self, folder, output, scenario):
        self.args = json.loads((Path(output) / "args.json").read_text())
        super().__init__(folder, output, scenario)
        self.steps = getattr(self, scenario)()  # the first step runs from a later tick

    def finished(self, label):
        ctl = self.controller
        return lambda: (self.dialog() is None and not ctl.busy and ctl.idle() and ctl.last_batch is not None
                        and ctl.last_batch.label.startswith(label))

    def copy_or_move(self, key, target, label):
        """F7 or F8 on the selection, the folder typed into the form, Enter; waits for the batch."""
        ctl = self.controller
        ctl.last_batch = None
        self.key(key)
        yield self.wait_dialog()
        self.type(target)
        yield lambda: self.form().vars["folder"].get() == target
        self.key("Return")
        yield self.finished(label)
        self.report.setdefault("summaries", []).append(ctl.last_batch.report())

    def copy_full(self):
        """Copy to a full disk, then again once there is room."""
        window, ctl, target = self.window, self.controller, self.args["target"]
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()
        self.key("ctrl+a")
        yield lambda: len(ctl.model.selection()) == len(ctl.model.files)
        yield from self.copy_or_move("F7", target, "Copy")
        self.report["after_full"] = contents(target)
        os.unlink(self.args["filler"])
        yield from self.copy_or_move("F7", target, "Copy")
        self.report["after_room"] = contents(target)

    def moving(self):
        """Move to a folder of the same disk, onto a clash there, then onto another, nearly full disk."""
        window, ctl, args = self.window, self.controller, self.args
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()
        yield self.select_first()
        yield from self.copy_or_move("F8", args["same_disk"], "Move")
        yield lambda: len(ctl.model.files) == args["count"] - 1
        yield self.select_first()
        yield from self.copy_or_move("F8", args["same_disk"], "Move")
        self.key("ctrl+a")
        yield lambda: len(ctl.model.selection()) == len(ctl.model.files)
        yield from self.copy_or_move("F8", args["other_disk"], "Move")

    def convert_untrashed(self):
        """Convert with the originals to the trash, where the trash cannot take them."""
        window, ctl, report = self.window, self.controller, self.report
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()
        self.key("ctrl+a")
        self.key("ctrl+k")
        yield self.wait_dialog()
        yield from self.focus_on(self.form().widgets["delete"])
        self.key("space")
        yield lambda: self.form().vars["delete"].get()
        self.key("Return")
        yield lambda: ctl.last_batch is not None and not ctl.busy
        deadline = time.monotonic() + 5
        yield lambda: "permanently" in self._confirm_text() or time.monotonic() > deadline
        report["status"] = ctl.status
        report["report"] = ctl.last_batch.report()
        report["question"] = self._confirm_text()
        if report["question"]:
            yield self.wait_dialog()
            self.key("Return")
        yield lambda: self.dialog() is None and not ctl.busy and ctl.idle()
        report["last_label"] = ctl.last_batch.label

    def undo_other_disk(self):
        """Delete and Ctrl+Z on a disk whose photos go to a trash on another disk."""
        window, ctl, report = self.window, self.controller, self.report
        folder = Path(ctl.model.path)
        trash = Path(os.environ["XDG_DATA_HOME"]) / "Trash"
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()

        def delete(name):
            path = str(folder / name)
            window.act(ctl.click, ctl.model.index_of(path))
            yield lambda: ctl.model.selection() == [path]
            self.key("Delete")
            yield lambda: self.finished("Move to trash")() and not os.path.exists(path)
            report.setdefault("trashed", []).append(contents(trash / "files"))

        def undo():
            ctl.last_batch = None
            self.key("ctrl+z")
            yield self.finished("Undo")
            report.setdefault("undo", []).append(ctl.last_batch.report())

        yield from delete("u0.jpg")
        yield from undo()
        report["back"] = contents(folder)

        # Put back onto a full disk: refused whole, the trashed photo kept.
        yield from delete("u0.jpg")
        fill(folder)
        yield from undo()
        report["onto_full"] = contents(folder)
        report["trash_after_full"] = contents(trash / "files")
        report["records_after_full"] = sorted(os.listdir(trash / "info"))
        os.unlink(folder / "filler")

        # A name taken since the deletion is refused, and both files are kept.
        yield from delete("u1.jpg")
        (folder / "u1.jpg").write_bytes(b"another file")
        yield from undo()
        report["taken"] = contents(folder)
        report["trash_after_taken"] = contents(trash / "files")


if __name__ == "__main__":
    FilesDriver(*sys.argv[1:4])
    tk.mainloop()
