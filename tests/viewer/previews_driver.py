"""The grid's cells with the photos' own thumbnails, driven in a real window.

    python previews_driver.py FOLDER OUTPUT_DIR SCENARIO

As window_driver.py, whose Driver it extends. The module's thumbnails are held back until the
driver has seen the cells (thumbnail_makers.held), so what a cell shows meanwhile is on screen.
"""

import os
import sys
import tkinter as tk
from pathlib import Path

from PIL import ImageGrab

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "viewer"))

from viewer_app.media import grid_thumbnails  # noqa: E402

grid_thumbnails.maker_for = lambda library: "thumbnail_makers:held"  # before the Driver makes its controller

from window_driver import Driver  # noqa: E402

from viewer_app.ui.grid_view import THUMB_EDGE  # noqa: E402


class PreviewsDriver(Driver):
    def __init__(self, folder, output, scenario):
        super().__init__(folder, output, scenario)
        self.steps = getattr(self, scenario)()

    def cells(self, offsets):
        """{name: {offset: pixel}} of each cell, offsets (dx, dy) from the thumbnail's centre."""
        self.root.update_idletasks()
        self.root.update()
        screen = ImageGrab.grab(xdisplay=self.display).convert("RGB")
        seen = {}
        for index, row in enumerate(self.controller.model.files):
            left, top, _, _ = self.window.cell_rect(index)
            x, y = left + (THUMB_EDGE + 24) // 2, top + 12 + THUMB_EDGE // 2
            seen[row["name"]] = {f"{dx},{dy}": list(screen.getpixel((x + dx, y + dy))) for dx, dy in offsets}
        return seen

    def before_and_after(self):
        ctl, report = self.controller, self.report
        offsets = [(0, -20), (0, 20), (-20, 0), (20, 0), (20, -45), (20, -56)]
        yield lambda: self.window.grid_canvas.winfo_width() > 100
        count = len(ctl.model.files)
        yield lambda: all(ctl.thumbnail(n)[1] is not None for n in range(count))
        yield self.pause(0.3)
        report["states_before"] = [ctl.thumbnail(n)[0] for n in range(count)]
        report["before"] = self.cells(offsets)
        Path(os.environ["THUMBNAILS_RELEASED"]).touch()
        yield lambda: all(ctl.thumbnail(n)[0] == "ready" for n in range(count))
        yield self.pause(0.3)
        report["after"] = self.cells(offsets)


if __name__ == "__main__":
    PreviewsDriver(*sys.argv[1:4])
    tk.mainloop()
