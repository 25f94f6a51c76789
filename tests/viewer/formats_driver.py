"""HEIC, RAW and colour profiles, driven in a real window.

    python formats_driver.py FOLDER OUTPUT_DIR SCENARIO

As window_driver.py, whose Driver it extends. What the window showed (screen pixels of cells and
pictures, the information panel, the edit forms' notes) goes into report.json.
"""

import hashlib
import sys
import tkinter as tk
from pathlib import Path

from PIL import ImageGrab

from window_driver import Driver

from viewer_app.media import forms
from viewer_app.ui.grid_view import THUMB_EDGE

OFFSET = 20  # from a picture's centre to where its quarters are sampled


def samples(screen, centre):
    """Screen pixels at the centre of a picture and up-left, up-right, down-left of it."""
    x, y = centre
    points = {"centre": (x, y), "up_left": (x - OFFSET, y - OFFSET), "up_right": (x + OFFSET, y - OFFSET),
              "down_left": (x - OFFSET, y + OFFSET)}
    return {name: list(screen.getpixel(point))[:3] for name, point in points.items()}


def digests(folder):
    return {path.name: hashlib.sha256(path.read_bytes()).hexdigest() for path in Path(folder).iterdir()
            if path.is_file()}


class FormatsDriver(Driver):
    def __init__(self, folder, output, scenario):
        self.folder = folder
        super().__init__(folder, output, scenario)
        self.steps = getattr(self, scenario)()

    def screen(self):
        self.root.update_idletasks()
        self.root.update()
        return ImageGrab.grab(xdisplay=self.display).convert("RGB")

    def index_of(self, name):
        return [row["name"] for row in self.controller.model.files].index(name)

    def shown(self):
        """The grid and the picture of each file, through the keys: Home, Right to it, Enter, Escape."""
        window, ctl, report = self.window, self.controller, self.report
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()
        names = [row["name"] for row in ctl.model.files]
        report["names"] = names
        yield lambda: all(ctl.thumbnail(n)[0] in ("ready", "failed") for n in range(len(names)))
        yield self.pause(0.3)
        screen = self.screen()
        report["cells"] = {}
        for index, name in enumerate(names):
            state, payload = ctl.thumbnail(index)
            left, top, _, _ = window.cell_rect(index)
            cell = {"state": state, "pixels": samples(screen, (left + (THUMB_EDGE + 24) // 2, top + 12 + THUMB_EDGE // 2))}
            if state == "failed":
                cell["reason"] = payload
            report["cells"][name] = cell
        report["pictures"] = {}
        for index, name in enumerate(names):
            self.select_first()
            for _ in range(index):
                self.key("Right")
            yield lambda: ctl.model.current_row()["name"] == name
            self.key("Return")
            refused = f"Could not open {name}"
            yield lambda: ((ctl.opened is not None and ctl.opened.path.endswith(name) and not ctl.opened.preview
                            and window.fitted is not None and ctl.opened.info is not None and ctl.idle())
                           or (ctl.opened is None and refused in ctl.status))
            yield self.pause(0.2)
            opened = ctl.opened
            if opened is None:
                report["pictures"][name] = {"error": ctl.status}
                continue
            shown = {"size": list(opened.size), "error": opened.error, "info": window.info.text()}
            if opened.problem is None:
                left, top, right, bottom = window.image_rect()
                shown["pixels"] = samples(self.screen(), ((left + right) // 2, (top + bottom) // 2))
                if name.startswith("wide"):
                    self.key("z")  # every zoom shows the converted picture: 100 % decodes the whole file
                    yield lambda: window.picture.zoom == 1.0 and ctl.opened.full and ctl.idle()
                    yield self.pause(0.2)
                    left, top, right, bottom = window.image_rect()
                    view = window.view_rect()
                    centre = ((max(left, view[0]) + min(right, view[2])) // 2,
                              (max(top, view[1]) + min(bottom, view[3])) // 2)
                    shown["actual"] = samples(self.screen(), centre)["centre"]
                    shown["levels"] = [list(level.getpixel((level.width // 2, level.height // 2)))
                                       for level in ctl.opened.levels]
            report["pictures"][name] = shown
            self.key("Escape")
            yield lambda: ctl.opened is None

    def edits(self):
        """Rotate, Resize and Convert forms on a selection with HEIC and RAW; a rotation and a resize
        in the photos' own folder run, and never touch those files."""
        window, ctl, report = self.window, self.controller, self.report
        yield lambda: window.grid_canvas.winfo_width() > 100 and ctl.idle()
        self.focus_grid()
        report["before"] = digests(self.folder)
        self.key("ctrl+a")
        yield lambda: len(ctl.model.selection()) == len(ctl.model.files)
        report["notes"] = {}
        for key, title in (("ctrl+r", "Rotate"), ("ctrl+e", "Resize"), ("ctrl+k", "Convert")):
            self.key(key)
            yield self.wait_dialog()
            yield lambda: self.form().settled
            report["notes"][title] = self.form().notes()
            self.key("Escape")
            yield lambda: self.dialog() is None
        # Rotate 90°, originals not kept: the confirmation says what is replaced; Replace.
        ctl.last_batch = None
        self.key("ctrl+r")
        yield self.wait_dialog()
        form, name = self.form(), self.dialog()
        # Re-encoding, so that the JPEG beside them is replaced and the confirmation asks.
        form.vars["method"].set(forms.ROTATE_METHODS[1])
        yield from self.focus_on(form.widgets["keep"])
        self.key("space")
        yield lambda: not form.vars["keep"].get() and form.settled and self.form_state()["ok"]
        self.key("Return")
        yield lambda: self.dialog() not in (None, name)
        yield self.wait_dialog()
        report["question"] = self._confirm_text()
        yield from self.answer_yes()  # from No to Replace
        yield lambda: self.dialog() is None and not ctl.busy and ctl.idle() and ctl.last_batch is not None
        report["rotate"] = ctl.last_batch.report()
        report["after"] = digests(self.folder)


if __name__ == "__main__":
    FormatsDriver(*sys.argv[1:4])
    tk.mainloop()
